#pragma once
// The two managed states that the shell holds beside RuntimeState.
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

#include "base/guarded.h"

namespace vellumo::core {

// The Hugging Face download, created empty: no download running, nothing cancelled. The
// catalog adds the current progress record under its own lock.
struct HfDownloadState {
  std::atomic<bool> cancel_requested{false};  // the running download's cancel flag
};

// The self-update's status record, the payload of "app-update-status". JSON keys, in this
// order: "status", "currentVersion", "manual", "version", "notes", "pubDate", "downloaded",
// "contentLength", "percent", "error". The status word and the manual flag come first here so
// that the start-up record reads {"idle", false}.
struct AppUpdateStatus {
  std::string status = "idle";  // "idle", "checking", "available", ... "error"
  bool manual = false;          // the user asked for the check
  std::string current_version;  // "currentVersion", the running release
  std::optional<std::string> version;         // the offered release; null before a check finds one
  std::optional<std::string> notes;           // its release notes, when published
  std::optional<std::string> pub_date;        // "pubDate", its publication date, when published
  std::optional<std::uint64_t> downloaded;    // bytes downloaded so far; null outside a download
  std::optional<std::uint64_t> content_length;  // "contentLength"; null when the server sent none
  std::optional<std::uint8_t> percent;        // 0..100; null without a known length
  std::optional<std::string> error;           // null unless status is "error"

  bool operator==(const AppUpdateStatus&) const = default;
};

// Self-update, created with status "idle", manual false and not busy.
struct AppUpdateState {
  std::atomic<std::uint8_t> busy{0};  // shared by check and install; taken by compare-and-swap
  Guarded<AppUpdateStatus> last_status{"Update state lock failed"};
};

}  // namespace vellumo::core
