#pragma once
// The diagnostics log "diagnostics.jsonl": a small, durable record of the events that matter
// after the fact (start, quit, request failures, the BrambleDex runner's start and stop).
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/clock.h"

namespace vellumo::core {

// One line of the log: a compact JSON object with the keys "desktop_pid", "event", "fields",
// "timestamp_ms", "version", in that order (ascending), the members of an object in "fields"
// sorted too.
struct DiagnosticRecord {
  std::uint64_t timestamp_ms = 0;  // wall-clock Unix ms; 0 if the clock reads earlier
  std::uint32_t desktop_pid = 0;   // the application's process id
  std::string version;             // the application's version
  std::string event;               // snake_case event name, e.g. "desktop_started"
  nlohmann::json fields;           // the event's details, as a rule an object
};

// The record as one line of JSON, without its line feed. Text that is not valid UTF-8 is
// written with U+FFFD in its place; the serialisation never throws for it.
std::string serialize_diagnostic_record(const DiagnosticRecord& record);

// %LOCALAPPDATA%\Vellumo\diagnostics.jsonl; none without a data folder.
std::optional<std::filesystem::path> diagnostics_path();

// Appends one record of `event` with `fields`, stamped with the time of `clock`, this process's
// id and the application version. Never fails towards the caller: without a data folder the
// event is dropped silently; any other failure (the folder cannot be created, a record longer
// than 8192 bytes, a poisoned lock, a file error) prints "Cannot persist diagnostic metadata: "
// and the error on standard error, and the event is lost. Callable from any thread.
void record_diagnostic_event(const Clock& clock, std::string_view event,
                             const nlohmann::json& fields);

// The same with the system clock.
void record_diagnostic_event(std::string_view event, const nlohmann::json& fields);

}  // namespace vellumo::core
