#include "core/app_update_status_json.h"

#include <cstdint>
#include <string>

#include "base/named_record.h"
#include "base/record_json.h"

namespace vellumo::core {

namespace {

constexpr RecordForm kAppUpdateStatusForm{
    .name = "struct AppUpdateStatus", .max_values = 10, .min_values = 10};

Result<AppUpdateStatus> decode_app_update_status(const nlohmann::json& value) {
  return read_record(value, [](RecordReader& r) {
    // Read in JSON order, which differs from the declared order after "status".
    AppUpdateStatus status{.status = r.field<std::string>("status", 0)};
    status.current_version = r.field<std::string>("currentVersion", 1);
    status.manual = r.field<bool>("manual", 2);
    status.version = r.optional_field<std::string>("version", 3);
    status.notes = r.optional_field<std::string>("notes", 4);
    status.pub_date = r.optional_field<std::string>("pubDate", 5);
    status.downloaded = r.optional_field<std::uint64_t>("downloaded", 6);
    status.content_length = r.optional_field<std::uint64_t>("contentLength", 7);
    status.percent = r.optional_field<std::uint8_t>("percent", 8);
    status.error = r.optional_field<std::string>("error", 9);
    return status;
  });
}

}  // namespace

nlohmann::ordered_json app_update_status_json(const AppUpdateStatus& status) {
  nlohmann::ordered_json json;
  json["status"] = status.status;
  json["currentVersion"] = status.current_version;
  json["manual"] = status.manual;
  json["version"] = nullable_json(status.version);
  json["notes"] = nullable_json(status.notes);
  json["pubDate"] = nullable_json(status.pub_date);
  json["downloaded"] = nullable_json(status.downloaded);
  json["contentLength"] = nullable_json(status.content_length);
  json["percent"] = nullable_json(status.percent);
  json["error"] = nullable_json(status.error);
  return json;
}

Result<AppUpdateStatus> parse_app_update_status(std::string_view text) {
  return parse_named_record(text, kAppUpdateStatusForm, decode_app_update_status);
}

}  // namespace vellumo::core
