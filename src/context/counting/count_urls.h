#pragma once
// The engine's two input-token count endpoints: the chat one, asked first, and the Responses
// one, asked when the engine has no chat one.
#include <string>
#include <string_view>

namespace vellumo::context {

// `base_url` without its trailing "/" characters, then "/chat/completions/input_tokens".
std::string chat_count_url(std::string_view base_url);

// `chat_url` with every "/chat/completions/input_tokens" replaced by "/responses/input_tokens".
std::string responses_count_url(std::string_view chat_url);

}  // namespace vellumo::context
