/*
 * Checks the JSON arguments of a command one by one and stops at the first refusal, handing its
 * text back as the error. Required strings go through hf_string_argument() and the token through
 * hf_token_argument(), so both multi-argument readers refuse in the same way.
 */
#include "catalog/huggingface/hf_command_args.h"

#include "base/json_strict.h"
#include "catalog/huggingface/hf_request.h"
#include "core/commands/command_body.h"

namespace vellumo::catalog {

Result<std::string> hf_string_argument(const nlohmann::json& args, std::string_view command,
                                       std::string_view key) {
  return core::command_argument(args, command, key, json_as<std::string>);
}

Result<std::optional<std::string>> hf_token_argument(const nlohmann::json& args,
                                                     std::string_view command) {
  // Arguments that are not a JSON object count as having no token; they are not an error here.
  const auto found = args.is_object() ? args.find("token") : args.end();
  if (found == args.end() || found->is_null()) {
    return std::optional<std::string>();
  }
  auto token = json_as<std::string>(*found);
  if (!token) {
    return fail(core::invalid_argument_text(command, "token", token.error()));
  }
  return std::optional<std::string>(std::move(*token));
}

Result<std::optional<std::string>> read_hf_arguments(
    const nlohmann::json& args, std::string_view command,
    std::initializer_list<HfStringTarget> targets) {
  // Targets are written as the loop goes, so after an error the earlier ones already hold their
  // new values. Callers should discard them all.
  for (const auto& [key, value] : targets) {
    auto text = hf_string_argument(args, command, key);
    if (!text) {
      return fail(std::move(text.error()));
    }
    *value = std::move(*text);
  }
  return hf_token_argument(args, command);
}

boost::asio::awaitable<Result<HfCommandCall>> start_hf_command(const nlohmann::json& args,
                                                               std::string_view command,
                                                               std::string_view key) {
  auto argument = hf_string_argument(args, command, key);
  if (!argument) {
    co_return fail(std::move(argument.error()));
  }
  auto token = hf_token_argument(args, command);
  if (!token) {
    co_return fail(std::move(token.error()));
  }
  // The client is made last, so a refused argument costs no connection setup.
  auto http = co_await new_hf_http_client();
  if (!http) {
    co_return fail("Hugging Face connection failed: " + http.error());
  }
  co_return HfCommandCall{std::move(*argument), std::move(*token), std::move(*http)};
}

}  // namespace vellumo::catalog
