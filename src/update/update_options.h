#pragma once
// What the self-update's procedures are given besides the states: the settings, the size
// limits, their waits and time-outs (from Timing) and the clock.
#include <chrono>
#include <cstddef>
#include <cstdint>

#include "base/clock.h"
#include "base/timing.h"
#include "update/update_settings.h"

namespace vellumo::update {

// The sizes the facility accepts.
struct UpdateLimits {
  std::uint64_t max_installer_bytes = std::uint64_t{512} << 20;  // announced and received
  std::size_t max_manifest_bytes = std::size_t{1} << 20;
};

struct UpdateOptions {
  UpdaterSettings settings;
  UpdateLimits limits;
  std::chrono::milliseconds manifest_timeout;  // Timing::update_manifest_request
  std::chrono::milliseconds download_timeout;  // Timing::update_download
  std::chrono::milliseconds progress_repeat;   // Timing::update_progress_repeat
  const Clock* clock = &system_clock();        // measures the progress repeat
};

// The application's options: updater_settings(), the default limits, the values of `timing`
// and the system clock. Any thread.
UpdateOptions update_options(const Timing& timing = {});

}  // namespace vellumo::update
