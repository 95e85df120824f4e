#pragma once
// What the window sees of a running download: every report is stored as the state's last one and
// pushed to the window as the event "hf-download-progress".
#include <cstdint>
#include <string_view>

#include "base/clock.h"
#include "core/hf_download_state.h"
#include "core/runtime_state.h"

namespace vellumo::catalog {

// The status words of a report, in the order a download passes through them.
namespace hf_status {
inline constexpr std::string_view kMetadata = "metadata";
inline constexpr std::string_view kPreparing = "preparing";
inline constexpr std::string_view kConnecting = "connecting";
inline constexpr std::string_view kDownload = "download";
inline constexpr std::string_view kWaiting = "waiting";
inline constexpr std::string_view kRetrying = "retrying";
inline constexpr std::string_view kVerifying = "verifying";
inline constexpr std::string_view kComplete = "complete";
inline constexpr std::string_view kError = "error";
inline constexpr std::string_view kCancelled = "cancelled";
}  // namespace hf_status

// The shortest time between two reports over which a "download" report works out a speed.
inline constexpr std::chrono::milliseconds kHfSpeedWindow{50};

// Builds the report {status, file, downloaded, total, percent, speed, message = status}, stores
// it as `download.last_progress` and sends it through the application handle of `app`. The
// speed is 0 but for a "download" report that comes at least kHfSpeedWindow after the previous
// report with no fewer bytes: then the bytes gained per second, cut to a whole number. Every
// report, whatever its status, becomes the sample for the next. The percent is 0 for a total of
// 0, else downloaded × 100 / total, at most 100. A poisoned member is skipped (speed 0, nothing
// stored) and the event still sent; when no window can take it, one line
// "[hf-download] progress event delivery failed: {error}" goes to standard error. Never fails
// towards the caller; no two locks are held at once and none while the event is sent. Any thread.
void emit_hf_download_progress(core::HfDownloadState& download, const core::RuntimeState& app,
                               std::string_view status, std::string_view file,
                               std::uint64_t downloaded_bytes, std::uint64_t total_bytes,
                               const Clock& clock = system_clock());

}  // namespace vellumo::catalog
