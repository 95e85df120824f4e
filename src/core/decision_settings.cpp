/*
 * Converts the settings record to and from JSON. Both readers share one form description and one
 * decoder, so a parsed text and an already decoded value obey the same rules. The keys are spelled
 * out separately in the key list, the decoder and the writer, so a new field has to be added to
 * all three and the value counts raised with it.
 */
#include "core/decision_settings.h"

#include <array>

#include "base/named_record.h"
#include "base/record_json.h"

namespace vellumo::core {

namespace {

// Every key of the object form, in field order; no other key is accepted.
constexpr std::array<std::string_view, 6> kKeys = {"enabled", "automatic",   "autoToolRanking",
                                                   "profile", "idleSeconds", "visionIdleSeconds"};

// Equal minimum and maximum make the array form all or nothing: five values are refused even
// though the last may be null.
constexpr RecordForm kSettingsForm{
    .name = "struct Settings", .max_values = 6, .min_values = 6, .known_keys = kKeys};

// The number beside each key is the field's position in the array form, so it must follow the
// order of kKeys. The fallback for "autoToolRanking" serves the object form, where that key may be
// left out.
Result<DecisionSettings> decode_settings(const nlohmann::json& value) {
  return read_record(value, [](RecordReader& r) {
    return DecisionSettings{
        .enabled = r.field<bool>("enabled", 0),
        .automatic = r.field<bool>("automatic", 1),
        .auto_tool_ranking = r.field_or<bool>("autoToolRanking", 2, true),
        .profile = r.field<std::string>("profile", 3),
        .idle_seconds = r.field<std::uint32_t>("idleSeconds", 4),
        .vision_idle_seconds = r.optional_field<std::uint32_t>("visionIdleSeconds", 5)};
  });
}

}  // namespace

nlohmann::ordered_json decision_settings_json(const DecisionSettings& settings) {
  nlohmann::ordered_json json;
  json["enabled"] = settings.enabled;
  json["automatic"] = settings.automatic;
  json["autoToolRanking"] = settings.auto_tool_ranking;
  json["profile"] = settings.profile;
  json["idleSeconds"] = settings.idle_seconds;
  // The key is written even without a value, so the output has all six keys.
  json["visionIdleSeconds"] = nullable_json(settings.vision_idle_seconds);
  return json;
}

Result<DecisionSettings> read_decision_settings(const nlohmann::json& value) {
  return decode_named_record(value, kSettingsForm, decode_settings);
}

Result<DecisionSettings> parse_decision_settings(std::string_view text) {
  return parse_named_record(text, kSettingsForm, decode_settings);
}

}  // namespace vellumo::core
