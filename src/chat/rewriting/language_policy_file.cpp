/*
 * Converts the language policy between its record, its JSON form and its file.
 * decode_language_policy is strict and names the member it refuses, while parse_language_policy
 * builds on it and turns each failure into the default, so its caller never sees an error. Saving
 * goes through language_policy_to_json, whose names come from the table that decoding also reads,
 * so a saved policy reads back unchanged.
 */
#include "chat/rewriting/language_policy_file.h"

#include <array>
#include <string>
#include <utility>

#include "base/json_strict.h"
#include "base/json_write.h"
#include "core/settings/app_paths.h"
#include "core/settings/settings_io.h"

namespace vellumo::chat {

namespace {

// A policy file is a few dozen bytes; anything over this is not ours.
constexpr std::size_t kMaxPolicyFileBytes = 1024;

// A new Language needs an entry here and its name in the refusal text below. Without the entry
// language_name would write "auto" for it, and the choice would be lost on the next load.
constexpr std::array<std::pair<Language, std::string_view>, 3> kLanguageNames = {{
    {Language::auto_detect, "auto"},
    {Language::th, "th"},
    {Language::en, "en"},
}};

Result<Language> language_from_name(std::string_view name) {
  for (const auto& [language, text] : kLanguageNames) {
    // The match is exact, so "TH" or "th " is refused.
    if (text == name) {
      return language;
    }
  }
  return fail("unknown variant, expected one of `auto`, `th`, `en`");
}

// A Language read through the record reader: a string naming one of the three.
Result<Language> decode_language(const nlohmann::json& value) {
  auto name = json_as<std::string>(value);
  if (!name) {
    return fail(name.error());
  }
  return language_from_name(*name);
}

}  // namespace

std::string_view language_name(Language language) {
  for (const auto& [candidate, text] : kLanguageNames) {
    if (candidate == language) {
      return text;
    }
  }
  return "auto";
}

Result<LanguagePolicy> decode_language_policy(const nlohmann::json& value) {
  // Both members are taken as raw JSON first, so that a bad name can be reported with its field.
  // The numbers 0 and 1 are the places in the array form: ["th", "en"] gives reasoning "th" and
  // response "en".
  auto members = read_record(value, [](RecordReader& r) {
    return std::pair{r.field<nlohmann::json>("reasoning", 0),
                     r.field<nlohmann::json>("response", 1)};
  });
  if (!members) {
    return fail(members.error());
  }
  auto reasoning = decode_language(members->first);
  if (!reasoning) {
    return fail("field \"reasoning\": " + reasoning.error());
  }
  auto response = decode_language(members->second);
  if (!response) {
    return fail("field \"response\": " + response.error());
  }
  return LanguagePolicy{.reasoning = *reasoning, .response = *response};
}

nlohmann::ordered_json language_policy_to_json(const LanguagePolicy& policy) {
  nlohmann::ordered_json json;
  json["reasoning"] = language_name(policy.reasoning);
  json["response"] = language_name(policy.response);
  return json;
}

std::optional<std::filesystem::path> language_policy_path() {
  return core::app_data_file("language-policy.json");
}

LanguagePolicy parse_language_policy(const std::optional<std::filesystem::path>& path) {
  if (!path) {
    return LanguagePolicy{};
  }
  auto bytes = core::read_settings_file(*path, kMaxPolicyFileBytes);
  if (!bytes) {
    return LanguagePolicy{};
  }
  auto value = parse_strict(*bytes);
  if (!value) {
    return LanguagePolicy{};
  }
  // One bad member discards the other as well: reasoning "en" with response "xx" gives the full
  // default.
  return decode_language_policy(*value).value_or(LanguagePolicy{});
}

Result<void> save_language_policy(const std::filesystem::path& path, const LanguagePolicy& policy) {
  if (path.parent_path().empty()) {
    return fail("Language settings directory unavailable");
  }
  // The folder has to exist before the file can be written into it, so a failure here ends the
  // save.
  if (auto made = core::create_parent_folder(path); !made) {
    return made;
  }
  return core::replace_file(path, to_pretty(language_policy_to_json(policy)));
}

}  // namespace vellumo::chat
