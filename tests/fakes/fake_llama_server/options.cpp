/*
 * Parses the command line in one pass. Each token is normalised and looked up first among the
 * flags the engine uses, whose table entries store the value straight into Options, then among the
 * other llama-server flags, which are skipped with their values. The first error ends parsing, and
 * when a flag is repeated the last value wins.
 */
#include "options.h"

#include <algorithm>
#include <charconv>
#include <functional>
#include <limits>
#include <string_view>
#include <vector>

#include "llama_server_flags.h"

namespace vellumo::fake_engine {

namespace {

// Accepts a number only if it fills the whole text and fits the type, so an empty string, "12x"
// and, for an unsigned type, "-1" are errors.
template <class Number>
Result<Number> parse_number(std::string_view flag, const std::string& text) {
  Number value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size()) {
    return fail("Invalid value for " + std::string(flag) + ": " + text);
  }
  return value;
}

// A flag that takes a value, and where that value goes.
struct ValueFlag {
  std::vector<std::string_view> names;
  std::function<Result<void>(std::string_view flag, const std::string& value)> store;
};

// The stored functions hold references to the fields of `options`, so the table must not be used
// after that object is gone.
std::vector<ValueFlag> value_flags(Options& options) {
  // The number type comes from the optional field's value_type, so the target's width sets the
  // accepted range.
  auto number_into = [](auto& target) {
    return [&target](std::string_view flag, const std::string& value) -> Result<void> {
      using Number = typename std::remove_reference_t<decltype(target)>::value_type;
      auto parsed = parse_number<Number>(flag, value);
      if (!parsed) return fail(parsed.error());
      target = *parsed;
      return {};
    };
  };
  auto text_into = [](auto& target) {
    return [&target](std::string_view, const std::string& value) -> Result<void> {
      target = value;
      return {};
    };
  };
  return {
      {{"--port"},
       [&options](std::string_view flag, const std::string& value) -> Result<void> {
         // The port is a plain integer without a value_type, so number_into cannot serve it.
         auto parsed = parse_number<std::uint16_t>(flag, value);
         if (!parsed) return fail(parsed.error());
         options.port = *parsed;
         return {};
       }},
      {{"--scenario"}, text_into(options.scenario_path)},
      {{"--record"}, text_into(options.record_path)},
      {{"-m", "--model"}, text_into(options.model_path)},
      {{"-a", "--alias"}, text_into(options.alias)},
      {{"-c", "--ctx-size"}, number_into(options.n_ctx)},
      {{"-np", "--parallel"}, number_into(options.slots)},
      {{"--api-key"}, text_into(options.api_key)},
      {{"--slot-save-path"}, text_into(options.slot_save_path)},
      {{"--log-file"}, text_into(options.log_file)},
  };
}

// The pointer refers into `flags` and is valid only while that vector is alive and unchanged.
const ValueFlag* find_flag(const std::vector<ValueFlag>& flags, std::string_view name) {
  for (const auto& flag : flags) {
    for (auto known : flag.names) {
      if (known == name) return &flag;
    }
  }
  return nullptr;
}


// The real server reads "--ctx_size" as "--ctx-size": underscores of a long flag are dashes.
std::string flag_spelling(std::string token) {
  // Short flags such as "-np" are left as they are.
  if (token.starts_with("--")) std::ranges::replace(token, '_', '-');
  return token;
}

}  // namespace

Result<Options> parse_options(std::span<const std::string> args) {
  Options options;
  const auto flags = value_flags(options);
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string token = flag_spelling(args[i]);
    if (token == "--exit-on-stdin-eof") {
      options.exit_on_stdin_eof = true;
      continue;
    }
    if (const ValueFlag* flag = find_flag(flags, token)) {
      if (i + 1 >= args.size()) return fail("Missing value for " + token);
      // The value is taken from the raw arguments, so underscores in a path survive and a value
      // starting with dashes is not read as a flag.
      if (auto stored = flag->store(token, args[++i]); !stored) return fail(stored.error());
      continue;
    }
    const auto known = find_llama_server_flag(token);
    if (!known) return fail("error: invalid argument: " + token);
    // Counts the arguments after this one; i is below the size, so it cannot wrap. With 3
    // arguments and i = 2, none remain, and a flag needing one value fails.
    if (args.size() - i - 1 < static_cast<std::size_t>(known->values)) {
      return fail("error while handling argument \"" + token +
                  "\": expected value for argument");
    }
    i += static_cast<std::size_t>(known->values);  // an accepted flag the engine ignores
  }
  return options;
}

}  // namespace vellumo::fake_engine
