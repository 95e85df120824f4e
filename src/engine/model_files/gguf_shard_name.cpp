/*
 * Takes split-model file names apart and builds sibling names from the parts.
 * parse_gguf_shard_name works from the end of the name and keeps each part as text, so that
 * gguf_shard_file_name can restore the same zero padding and letter case; parse_gguf_shard_number
 * turns the digits into values separately.
 */
#include "engine/model_files/gguf_shard_name.h"

#include <algorithm>
#include <charconv>
#include <system_error>

#include <fmt/format.h>

#include "core/ascii_case.h"

namespace vellumo::engine {

namespace {

constexpr std::string_view kExtension = ".gguf";
constexpr std::string_view kOf = "-of-";

bool is_digit_run(std::string_view text) {
  // all_of is true for empty text, hence the separate test.
  return !text.empty() && std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

bool has_gguf_extension(std::string_view file_name) {
  // The length test comes first because the subtraction would wrap for a shorter name.
  return file_name.size() >= kExtension.size() &&
         core::equals_ignoring_ascii_case(file_name.substr(file_name.size() - kExtension.size()),
                                          kExtension);
}

std::optional<GgufShardName> parse_gguf_shard_name(std::string_view file_name) {
  if (!has_gguf_extension(file_name)) {
    return std::nullopt;
  }
  const std::string_view stem = file_name.substr(0, file_name.size() - kExtension.size());
  // Searching from the right lets the base contain the separator:
  // "best-of-all-00001-of-00002.gguf" gives base "best-of-all", index "00001" and count "00002".
  const auto of = stem.rfind(kOf);
  if (of == std::string_view::npos) {
    return std::nullopt;
  }
  const std::string_view left = stem.substr(0, of);
  const std::string_view count = stem.substr(of + kOf.size());
  const auto dash = left.rfind('-');
  if (dash == std::string_view::npos) {
    return std::nullopt;
  }
  const std::string_view index = left.substr(dash + 1);
  // Ordinary names can have the same separators: "the-king-of-hearts.gguf" yields the index "king"
  // and is refused here.
  if (!is_digit_run(index) || !is_digit_run(count)) {
    return std::nullopt;
  }
  return GgufShardName{.base = std::string(left.substr(0, dash)),
                       .index_text = std::string(index),
                       .count_text = std::string(count),
                       .extension = std::string(file_name.substr(stem.size()))};
}

std::optional<unsigned long long> parse_gguf_shard_number(std::string_view digits) {
  unsigned long long value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // Stopping before the end means a non-digit followed, so "12x" gives none, not 12.
  if (error != std::errc{} || end != digits.data() + digits.size()) {
    return std::nullopt;
  }
  return value;
}

std::string gguf_shard_file_name(const GgufShardName& name, unsigned long long number) {
  // The index width is a minimum: number 2 at width 5 becomes "00002", while 12 at width 1 stays
  // "12".
  return fmt::format("{}-{:0{}}-of-{}{}", name.base, number, name.index_text.size(),
                     name.count_text, name.extension);
}

}  // namespace vellumo::engine
