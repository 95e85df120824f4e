#pragma once
// Bare "continue" prompts: user messages that only ask the model to go on with its task.
#include <string_view>

namespace vellumo::context {

// Whether `text`, trimmed, without its trailing "!", ".", "?" and "。", trimmed again and in
// lower case, is one of the fixed English and Thai continue phrases ("continue", "go on",
// "ต่อเลย", ...). Words around a phrase make it no continue phrase. Pure.
bool is_continue_phrase(std::string_view text);

}  // namespace vellumo::context
