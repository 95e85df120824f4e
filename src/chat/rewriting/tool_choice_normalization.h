#pragma once
// Reducing a request's tool_choice to the forms the local engine's chat template accepts.
#include <nlohmann/json.hpp>

#include "base/error.h"

namespace vellumo::chat {

// What normalize_tool_choice did to an acceptable body.
enum class ToolChoiceOutcome { unchanged, normalized };

// Leaves the body alone (unchanged) when it is not an object, has no "tool_choice", or its
// "tool_choice" is a string (any string). A named function, {"type": "function", "function":
// {"name": N}}, is normalised: "tools" becomes the one entry whose "type" is "function" and
// whose "function"."name" equals N exactly, and "tool_choice" becomes "required". Errors:
// - "Named tool_choice is missing function.name": N is not a string, or blank once trimmed;
// - "Named tool_choice requires a tools array": "tools" is absent or not an array;
// - "Named tool_choice function '<N>' must appear exactly once in tools": none or several
//   entries match (N as received);
// - "Unsupported local tool_choice: use auto, none, required, or a named function": any other
//   value (null, booleans, numbers, arrays, objects of another "type").
// On error the body is unchanged. Pure; any thread.
Result<ToolChoiceOutcome> normalize_tool_choice(nlohmann::json& body);

}  // namespace vellumo::chat
