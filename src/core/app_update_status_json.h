#pragma once
// The JSON form of AppUpdateStatus, the payload of "app-update-status" and the answer of the
// update commands.
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "core/app_update_state.h"

namespace vellumo::core {

// The keys in the record's JSON order ("status", "currentVersion", "manual", "version",
// "notes", "pubDate", "downloaded", "contentLength", "percent", "error"); an absent optional
// field is left out, never written as null.
nlohmann::ordered_json app_update_status_json(const AppUpdateStatus& status);

// Reads an AppUpdateStatus: "status" (one of the eight status words), "currentVersion" and
// "manual" required, the others optional (missing or null: none), unknown keys ignored, a key
// given twice refused, or an array of exactly the ten values in JSON order. "percent" takes
// 0..255 like any unsigned 8-bit value. Errors, "struct AppUpdateStatus: <problem>"; an
// unknown status word is "field \"status\": unknown status word".
Result<AppUpdateStatus> parse_app_update_status(std::string_view text);

}  // namespace vellumo::core
