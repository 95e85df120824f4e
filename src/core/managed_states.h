#pragma once
// The two managed states that the shell holds beside RuntimeState, and the three together.
#include <memory>

#include "core/app_update_state.h"
#include "core/hf_download_state.h"

namespace vellumo::core {

class RuntimeState;

// The states the shell manages for the whole run, each behind a shared reference.
struct ManagedStates {
  std::shared_ptr<RuntimeState> state;
  std::shared_ptr<HfDownloadState> hf_download;  // no download, no report
  std::shared_ptr<AppUpdateState> app_update;    // status "idle", manual false, not busy
};

}  // namespace vellumo::core
