#pragma once
// language-policy.json and the JSON form of the language policy.
#include <filesystem>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "core/records/language_policy.h"

namespace vellumo::chat {

// The name of a language: "auto", "th" or "en".
std::string_view language_name(Language language);

// Reads a LanguagePolicy from JSON: an object with "reasoning" and "response" (both required,
// unknown members ignored) or an array of the two. A language other than the three names is
// refused with "unknown variant, expected one of `auto`, `th`, `en`".
Result<LanguagePolicy> decode_language_policy(const nlohmann::json& value);

// {"reasoning": ..., "response": ...} in this order.
nlohmann::ordered_json language_policy_to_json(const LanguagePolicy& policy);

// %LOCALAPPDATA%\Vellumo\language-policy.json; none without a data folder.
std::optional<std::filesystem::path> language_policy_path();

// The policy in the file at `path`, or the default (reasoning "th", response "auto") when
// there is no path, or the file is unreadable, over 1,024 bytes or not a valid policy.
LanguagePolicy parse_language_policy(const std::optional<std::filesystem::path>& path);

// Writes `policy` to `path`, pretty-printed, replacing the file only once the new content is
// whole on disk. Errors: "Language settings directory unavailable" (a path without a folder),
// else the system's error text; the old file stays.
Result<void> save_language_policy(const std::filesystem::path& path, const LanguagePolicy& policy);

}  // namespace vellumo::chat
