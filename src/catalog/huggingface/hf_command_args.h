#pragma once
// The arguments the Hub commands share: required strings and the optional access token.
#include <boost/asio/awaitable.hpp>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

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
