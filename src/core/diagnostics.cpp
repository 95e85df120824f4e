/*
 * Turns an event into one JSON line and appends it to a log file in the application's data folder.
 * The short overload supplies the system clock and forwards to the full one, which resolves the
 * path, fills a record, creates the folder and then hands the serialized line to
 * append_diagnostic_line. Failures after the path is known go to the error log, so callers get no
 * result to check.
 */
#include "core/diagnostics.h"

#include <system_error>

#include "base/log.h"
#include "base/version.h"
#include "core/diagnostic_file.h"
#include "core/settings/app_paths.h"
#include "platform/files/known_folders.h"

namespace vellumo::core {

namespace {

void report_failure(std::string_view error) {
  log_error("Cannot persist diagnostic metadata: {}", error);
}

}  // namespace

std::string serialize_diagnostic_record(const DiagnosticRecord& record) {
  // A generic map: nlohmann::json writes its keys in ascending order, which is the line's order.
  nlohmann::json line;
  line["desktop_pid"] = record.desktop_pid;
  line["event"] = record.event;
  line["fields"] = record.fields;
  line["timestamp_ms"] = record.timestamp_ms;
  line["version"] = record.version;
  // An indent of -1 keeps the object on one line, and line breaks inside strings are escaped, so a
  // record cannot spread over several lines.
  return line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::optional<std::filesystem::path> diagnostics_path() {
  auto folder = app_data_dir();
  if (!folder) {
    return std::nullopt;
  }
  return *folder / "diagnostics.jsonl";
}

void record_diagnostic_event(const Clock& clock, std::string_view event,
                             const nlohmann::json& fields) {
  const auto path = diagnostics_path();
  if (!path) {
    return;
  }
  const DiagnosticRecord record{
      .timestamp_ms = clock.wall_epoch_ms(),
      .desktop_pid = platform::process_id(),
      .version = std::string(app_version()),
      .event = std::string(event),
      .fields = fields,
  };
  std::error_code error;
  // An existing folder is not an error here, so this can run for every event; the error_code
  // overload reports filesystem errors without throwing.
  std::filesystem::create_directories(path->parent_path(), error);
  if (error) {
    report_failure(error.message());
    return;
  }
  if (auto appended = append_diagnostic_line(*path, serialize_diagnostic_record(record));
      !appended) {
    report_failure(appended.error());
  }
}

void record_diagnostic_event(std::string_view event, const nlohmann::json& fields) {
  record_diagnostic_event(system_clock(), event, fields);
}

}  // namespace vellumo::core
