#pragma once
// The two managed states that the shell holds beside RuntimeState.
#include <atomic>
#include <cstdint>
#include <string>

#include "base/guarded.h"

namespace vellumo::core {

// The Hugging Face download, created empty: no download running, nothing cancelled. The
// catalog adds the current progress record under its own lock.
struct HfDownloadState {
  std::atomic<bool> cancel_requested{false};  // the running download's cancel flag
};

// The self-update status words that exist at start-up; the self-update adds the rest of its
// status record and the remembered release.
struct AppUpdateStatus {
  std::string status = "idle";  // "idle", "checking", "available", ... "error"
  bool manual = false;          // the user asked for the check

  bool operator==(const AppUpdateStatus&) const = default;
};

// Self-update, created with status "idle", manual false and not busy.
struct AppUpdateState {
  std::atomic<std::uint8_t> busy{0};  // shared by check and install; taken by compare-and-swap
  Guarded<AppUpdateStatus> last_status{"Update state lock failed"};
};

}  // namespace vellumo::core
