#pragma once
// Tool output excerpts: a long tool result keeps its beginning and its end around a notice
// with its byte length and SHA-256, inside a copy of the request. The message stays where it
// was; only its one text value changes. Pure functions; they never change their input.
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vellumo::context {

// The limit with which no text is ever shortened.
inline constexpr std::uint64_t kNoExcerptLimit = std::numeric_limits<std::uint64_t>::max();
// A text is shortened only when it is at least this much longer than its limit.
inline constexpr std::uint64_t kExcerptThreshold = 512;
inline constexpr std::uint64_t kModerateExcerptLimit = 2048;
inline constexpr std::uint64_t kMinimalExcerptLimit = 128;

// A copy of a request with some texts shortened, and the ascending indices of the messages
// whose text was replaced.
struct ShortenedRequest {
  nlohmann::json request;
  std::vector<std::uint64_t> indices;
};

// The text an excerpt replaces: a string "content", or the "text" of a "content" array of
// exactly one part whose "type" is "text" or "input_text". None otherwise.
std::optional<std::string_view> tool_message_text(const nlohmann::json& message);

// The first floor(limit / 2) bytes of `text` and its last ones (both cut on character
// boundaries) around the notice "\n[Vellumo tool-result excerpt: <n> original UTF-8 bytes;
// sha256=<hex>. Middle omitted ...]\n". REQUIRES: `text` is at least limit + 512 bytes.
std::string tool_output_excerpt(std::string_view text, std::uint64_t limit);

// A copy of `message` whose text is replaced by its excerpt when the text is at least
// limit + 512 bytes and the excerpt is shorter; the role is not looked at.
nlohmann::json excerpt_tool_message(const nlohmann::json& message, std::uint64_t limit);

// Every "tool" message of the request excerpted: those of the current tool chain (after the
// last tool-calling assistant message, unless a user message follows it) and those in
// `protected_indices` with `current_result_limit`, the others with `result_limit`. A request
// without a "messages" array or without a user message comes back unchanged.
ShortenedRequest offload_tool_outputs(const nlohmann::json& request, std::uint64_t result_limit,
                                      std::uint64_t current_result_limit,
                                      std::span<const std::uint64_t> protected_indices);

// Whether `candidate` is `original` shortened to its 2048-byte excerpt: both "tool" messages
// with equal "tool_call_id" values, the candidate equal to the 2048 excerpt, and that excerpt
// different from the 128 one.
bool is_moderate_excerpt(const nlohmann::json& original, const nlohmann::json& candidate);

// The shortest suffix of `text` that starts on a character boundary at or after byte
// text.size() - max_bytes.
std::string_view utf8_tail(std::string_view text, std::uint64_t max_bytes);

}  // namespace vellumo::context
