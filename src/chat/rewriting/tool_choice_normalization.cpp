/*
 * Rewrites a tool_choice that names one function into a form that has the same effect: "required"
 * with that function as the only tool left. normalize_tool_choice sorts the values into strings,
 * which pass, named functions, which go to keep_only_named_function, and the rest, which fail. The
 * body is changed only after the checks have passed, so a failure leaves it as it was.
 */
#include "chat/rewriting/tool_choice_normalization.h"

#include <string>

#include "base/utf8.h"

namespace vellumo::chat {

namespace {

using nlohmann::json;

// The string member `name` of `holder`; null when `holder` is not an object or the member is
// absent or not a string.
const std::string* string_member(const json& holder, const char* name) {
  if (!holder.is_object()) {
    return nullptr;
  }
  const auto member = holder.find(name);
  return member != holder.end() && member->is_string() ? &member->get_ref<const std::string&>()
                                                       : nullptr;
}

// The "function"."name" of a tool_choice or of a tools entry.
const std::string* function_name(const json& holder) {
  if (!holder.is_object()) {
    return nullptr;
  }
  const auto function = holder.find("function");
  return function == holder.end() ? nullptr : string_member(*function, "name");
}

// An object whose "type" is the string "function".
bool names_function(const json& value) {
  const std::string* type = string_member(value, "type");
  return type != nullptr && *type == "function";
}

// A tool counts only when its "type" is "function" and its name matches exactly, including case.
bool declares_function(const json& tool, const std::string& name) {
  const std::string* declared = function_name(tool);
  return names_function(tool) && declared != nullptr && *declared == name;
}

Result<ToolChoiceOutcome> keep_only_named_function(json& body, const json& choice) {
  const std::string* name = function_name(choice);
  // Trimming serves only the test for a blank name; the comparison with the tools uses the name as
  // sent.
  if (name == nullptr || trim_unicode_whitespace(*name).empty()) {
    return fail("Named tool_choice is missing function.name");
  }
  const auto tools = body.find("tools");
  if (tools == body.end() || !tools->is_array()) {
    return fail("Named tool_choice requires a tools array");
  }
  json matching = json::array();
  for (const json& tool : *tools) {
    if (declares_function(tool, *name)) {
      matching.push_back(tool);
    }
  }
  // With tools "read" and "write" and the choice "write", one entry remains. No match leaves
  // nothing to call, and two would leave the choice open, so both are errors.
  if (matching.size() != 1) {
    return fail("Named tool_choice function '" + *name + "' must appear exactly once in tools");
  }
  *tools = std::move(matching);
  // `name` points into the old tool_choice, so it must not be used after this assignment.
  body["tool_choice"] = "required";
  return ToolChoiceOutcome::normalized;
}

}  // namespace

Result<ToolChoiceOutcome> normalize_tool_choice(json& body) {
  if (!body.is_object()) {
    return ToolChoiceOutcome::unchanged;
  }
  const auto choice = body.find("tool_choice");
  // The word itself is not checked, so a string other than "auto", "none" or "required" passes
  // too. A null is not a string and ends in the failure below.
  if (choice == body.end() || choice->is_string()) {
    return ToolChoiceOutcome::unchanged;
  }
  if (names_function(*choice)) {
    return keep_only_named_function(body, *choice);
  }
  return fail("Unsupported local tool_choice: use auto, none, required, or a named function");
}

}  // namespace vellumo::chat
