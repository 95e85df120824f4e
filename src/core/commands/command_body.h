#pragma once
// The shape of a window command body: the page's JSON arguments (camelCase keys) in, a JSON
// answer or an error text out. Answers are ordered JSON so records keep their declared key
// order; they convert to nlohmann::json where a caller wants a generic map.
#include <string>
#include <string_view>
#include <type_traits>

#include <nlohmann/json.hpp>

#include "base/error.h"

namespace vellumo::core {

using CommandAnswer = Result<nlohmann::ordered_json>;

// The refusal of a missing or malformed argument, before the body runs:
// "invalid args `<key>` for command `<command>`: <why>".
std::string invalid_argument_text(std::string_view command, std::string_view key,
                                  std::string_view why);

// Decodes the argument `key` of `command` from `args` with decode(const nlohmann::json&),
// which answers Result<T>. A missing key (or null) is refused with
// "invalid args `<key>` for command `<command>`: command <command> missing required key <key>",
// a decoding error with the same prefix and the decoder's text.
template <class Decode>
auto command_argument(const nlohmann::json& args, std::string_view command, std::string_view key,
                      Decode&& decode) -> std::invoke_result_t<Decode&, const nlohmann::json&> {
  const auto found = args.is_object() ? args.find(key) : args.end();
  if (!args.is_object() || found == args.end() || found->is_null()) {
    return fail(invalid_argument_text(
        command, key,
        "command " + std::string(command) + " missing required key " + std::string(key)));
  }
  auto value = decode(*found);
  if (!value) {
    return fail(invalid_argument_text(command, key, value.error()));
  }
  return value;
}

}  // namespace vellumo::core
