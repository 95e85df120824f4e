#pragma once
// Working notes: the one assistant message that turn compaction may add after the last
// historical record group, listing what the model did in the archived ranges. Pure.
#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "context/archive/archived_range.h"

namespace vellumo::context {

// `text` with every run of Unicode white space turned into one blank and the ends trimmed;
// when that has more than `n` characters, its first `n` characters followed by "…".
std::string collapse_and_truncate(std::string_view text, std::size_t n);

// "{name}: {value}" for a call whose "/function/name" is a string, with the value of the first
// of "description", "query", "path", "file_path" present in its JSON arguments (collapsed to
// 96 characters) when that is a string; the name alone otherwise. None without a name.
std::optional<std::string> summarize_tool_call(const nlohmann::json& call);

// The notes of the assistant-led ranges among `ranges` (ascending, all of one pass), newest
// first up to 16 notes and 2600 characters, written oldest first after the line
// "Recent working notes from my earlier steps in the same conversation (oldest to newest;
// verify live state before acting):". None when no range gives a note.
std::optional<std::string> build_working_notes(std::span<const nlohmann::json> client_messages,
                                               std::span<const ArchivedRange> ranges);

}  // namespace vellumo::context
