#pragma once
// Recall references: identifier-like words of chat messages (paths, dotted file names, code
// identifiers, versioned names), recognised by their shape alone. The planner uses them to
// tell which older turns the latest turn refers back to. Pure functions over borrowed JSON.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <nlohmann/json.hpp>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace vellumo::context {

// Distinct references in ascending byte order; filled through insert_recall_references it
// holds at most kRecallReferenceLimit of them.
using RecallReferenceSet = std::set<std::string, std::less<>>;

inline constexpr std::size_t kRecallReferenceLimit = 32;
// The most text one collector accepts, and the scan budget of one extraction.
inline constexpr std::size_t kRecallScanLimit = 8 * 1024 * 1024;

enum class RecallReferenceError : std::uint8_t {
  MissingHistory,     // no "messages" array, or no user message in it
  ScanLimit,          // the visited texts add up to more than kRecallScanLimit bytes
  TooManyReferences,  // strict: the latest turn holds more than 32 distinct references
  AmbiguousHistory,   // strict: 9 or more older turns mention references of the latest turn
};

// The variant name.
std::string_view debug_form(RecallReferenceError error);

// `token` without its leading and trailing marks (- . / : \ _).
std::string_view trim_reference_token(std::string_view token);

// Whether the trimmed `token` is 4 to 240 bytes, holds an ASCII letter, and holds a slash, a
// backslash or an underscore, or a full stop but never two in a row, or a digit, or a
// lowercase letter and an uppercase letter after the first position.
bool is_recall_reference(std::string_view token);

// Inserts the trimmed references of `text` in order, stopping at the first one that finds the
// set full (32 members).
void insert_recall_references(std::string_view text, RecallReferenceSet& set);

// The first 32 distinct references of `text`. Error: "Recall query too large" for a text of
// more than 8388608 bytes.
Result<RecallReferenceSet> collect_recall_references(std::string_view text);

// Every distinct reference of `text`. Errors: "Recall query too large" (as above), "Too many
// recall references" at the 33rd.
Result<RecallReferenceSet> collect_recall_references_strict(std::string_view text);

// Whether a text of `messages` holds a reference that is in `set`; no role filter, no budget.
bool mentions_recall_reference(std::span<const nlohmann::json> messages,
                               const RecallReferenceSet& set);

// Ascending indices of the messages whose "role" is the string "user".
std::vector<std::uint64_t> collect_user_message_indices(std::span<const nlohmann::json> messages);

// The texts of one message, in order: a string "content"; the string "text" of each element of
// an array "content"; the string "/function/arguments" of each element of "tool_calls".
void for_each_message_text(const nlohmann::json& message,
                           const std::function<void(std::string_view)>& visit);

// The ascending starts (user message indices) of the older turns that the latest turn of the
// request `body` refers back to: those among the second to the third-last turn that mention a
// reference of the latest turn (tool results after the latest user message are not read for
// references). Empty with fewer than four user messages or without references. `bounded`:
// references capped at 32 (the user's own first) and at most 8 turns answered (most shared
// references with the latest user message, then most matches, then the later turn); strict:
// TooManyReferences at the 33rd reference and AmbiguousHistory at the 9th matching turn.
// ScanLimit when the visited texts pass 8388608 bytes; MissingHistory without user messages.
std::expected<std::vector<std::uint64_t>, RecallReferenceError> extract_recall_references(
    const nlohmann::json& body, bool bounded);

}  // namespace vellumo::context
