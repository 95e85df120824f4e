/*
 * Converts the update status to JSON and back. Writing goes straight from the record to an ordered
 * object; reading first collects the raw fields through the record reader, then turns the status
 * word into a phase with parse_update_phase. The writer's statement order and the reader's
 * position numbers describe the same ten-field layout and must change together.
 */
#include "core/app_update_status_json.h"

#include <cstdint>
#include <optional>
#include <string>

#include "base/named_record.h"

namespace vellumo::core {

namespace {

// Equal bounds make the array form all or nothing: absent optionals still need their place there.
constexpr RecordForm kAppUpdateStatusForm{
    .name = "struct AppUpdateStatus", .max_values = 10, .min_values = 10};

// A status before its word is checked: the reader reads text, the record holds a phase.
struct ReadStatus {
  std::string word;
  AppUpdateStatus status;
};

// Each number is the field's place in the array form, so "manual" is 2 although the struct
// declares it second.
Result<AppUpdateStatus> decode_app_update_status(const nlohmann::json& value) {
  auto read = read_record(value, [](RecordReader& r) {
    // Read in JSON order, which differs from the declared order after "status".
    ReadStatus fields{.word = r.field<std::string>("status", 0), .status = {}};
    AppUpdateStatus& status = fields.status;
    status.current_version = r.field<std::string>("currentVersion", 1);
    status.manual = r.field<bool>("manual", 2);
    status.version = r.optional_field<std::string>("version", 3);
    status.notes = r.optional_field<std::string>("notes", 4);
    status.pub_date = r.optional_field<std::string>("pubDate", 5);
    status.downloaded = r.optional_field<std::uint64_t>("downloaded", 6);
    status.content_length = r.optional_field<std::uint64_t>("contentLength", 7);
    status.percent = r.optional_field<std::uint8_t>("percent", 8);
    status.error = r.optional_field<std::string>("error", 9);
    return fields;
  });
  // Field errors win over the word check: a wrongly typed "percent" beside an unknown status word
  // reports the field.
  if (!read) {
    return fail(std::move(read.error()));
  }
  const std::optional<UpdatePhase> phase = parse_update_phase(read->word);
  if (!phase) {
    return fail("field \"status\": unknown status word");
  }
  read->status.status = *phase;
  return std::move(read->status);
}

// Adds `key` with `value` when there is one.
template <class T>
void put_present(nlohmann::ordered_json& json, const char* key, const std::optional<T>& value) {
  // Tests presence, not value, so a percent of 0 or empty notes are still written.
  if (value) {
    json[key] = *value;
  }
}

}  // namespace

nlohmann::ordered_json app_update_status_json(const AppUpdateStatus& status) {
  nlohmann::ordered_json json;
  // ordered_json keeps insertion order, so the order of these statements is the key order on the
  // wire.
  json["status"] = update_phase_name(status.status);
  json["currentVersion"] = status.current_version;
  json["manual"] = status.manual;
  put_present(json, "version", status.version);
  put_present(json, "notes", status.notes);
  put_present(json, "pubDate", status.pub_date);
  put_present(json, "downloaded", status.downloaded);
  put_present(json, "contentLength", status.content_length);
  put_present(json, "percent", status.percent);
  put_present(json, "error", status.error);
  return json;
}

Result<AppUpdateStatus> parse_app_update_status(std::string_view text) {
  return parse_named_record(text, kAppUpdateStatusForm, decode_app_update_status);
}

}  // namespace vellumo::core
