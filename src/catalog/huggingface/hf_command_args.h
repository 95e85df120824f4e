#pragma once
// The arguments the Hub commands share: required strings and the optional access token.
#include <boost/asio/awaitable.hpp>

#include <memory>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "base/http_client/http_client.h"

namespace vellumo::catalog {

// The required string argument `key` of `command`; refused with invalid_argument_text() when
// missing, null or not a string.
Result<std::string> hf_string_argument(const nlohmann::json& args, std::string_view command,
                                       std::string_view key);

// The argument "token" of `command`: none when absent or null, else a string; anything else is
// refused with invalid_argument_text(). Errors never repeat the value.
Result<std::optional<std::string>> hf_token_argument(const nlohmann::json& args,
                                                     std::string_view command);

// One required string argument of a command and where its value goes.
using HfStringTarget = std::pair<const char*, std::string*>;

// Reads the required string arguments of `command` into their targets, in order, then answers
// the token (hf_token_argument()). Error: the first refused argument's text.
Result<std::optional<std::string>> read_hf_arguments(const nlohmann::json& args,
                                                     std::string_view command,
                                                     std::initializer_list<HfStringTarget> targets);

// A Hub command that sends one string argument with the token, once both are read and its own
// HTTP client is made.
struct HfCommandCall {
  std::string argument;
  std::optional<std::string> token;
  std::shared_ptr<HttpClient> http;
};

// Reads the string argument `key` and the token of `command`, then makes the call's client.
// Error: the argument's text, or "Hugging Face connection failed: " and libcurl's reason.
boost::asio::awaitable<Result<HfCommandCall>> start_hf_command(const nlohmann::json& args,
                                                               std::string_view command,
                                                               std::string_view key);

}  // namespace vellumo::catalog
