#pragma once
// The Hugging Face download as the window sees it: the progress record it is sent, and the one
// managed state that admits a single download at a time and keeps its last report.
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "base/guarded.h"

namespace vellumo::core {

// One progress report: the payload of "hf-download-progress" and the answer of
// hf_get_download_status. JSON keys in this order: "status", "file", "downloadedBytes",
// "totalBytes", "percent", "speedBytesPerSecond", "message".
struct HfDownloadProgress {
  std::string status;                        // "metadata", "preparing", ..., "error", "cancelled"
  std::string file;                          // the repository file path the report speaks of
  std::uint64_t downloaded_bytes = 0;        // finished files' published sizes + the current file's
  std::uint64_t total_bytes = 0;             // the selected model's published size; 0 before known
  std::uint8_t percent = 0;                  // 0..100
  std::uint64_t speed_bytes_per_second = 0;  // 0 for every status but "download"
  std::string message;                       // the status word again

  bool operator==(const HfDownloadProgress&) const = default;
};

nlohmann::ordered_json hf_download_progress_json(const HfDownloadProgress& progress);

// The byte count and time of the last report, from which the next "download" report's speed is
// worked out.
struct HfSpeedSample {
  std::uint64_t bytes = 0;
  Clock::MonotonicPoint at;
};

// The cancel flag of one download, shared between the slot and the download's own task, which
// reads it without a lock. Set once by a cancel, never set back.
using HfCancelFlag = std::shared_ptr<std::atomic<bool>>;

// One for the whole run, created empty. Each member has its own lock, held only for one copy or
// swap, never across a wait and never together with another member's.
struct HfDownloadState {
  // The running download's cancel flag; null while none runs. Set by the download when it
  // starts, cleared by its guard on every way out.
  Guarded<HfCancelFlag> active_download{"Download lock unavailable"};
  // A copy of the last report sent; never cleared, so it outlives its download.
  Guarded<std::optional<HfDownloadProgress>> last_progress{"Download progress lock failed"};
  // Replaced by every report; never cleared.
  Guarded<std::optional<HfSpeedSample>> speed_sample{"Download speed lock failed"};
};

}  // namespace vellumo::core
