#pragma once
// The two managed states that the shell holds beside RuntimeState, and the three together.
#include <atomic>
#include <memory>

#include "core/app_update_state.h"

namespace vellumo::core {

// The Hugging Face download, created empty: no download running, nothing cancelled. The
// catalog adds the current progress record under its own lock.
struct HfDownloadState {
  std::atomic<bool> cancel_requested{false};  // the running download's cancel flag
};

class RuntimeState;

// The states the shell manages for the whole run, each behind a shared reference.
struct ManagedStates {
  std::shared_ptr<RuntimeState> state;
  std::shared_ptr<HfDownloadState> hf_download;  // empty: no download, nothing cancelled
  std::shared_ptr<AppUpdateState> app_update;    // status "idle", manual false, not busy
};

}  // namespace vellumo::core
