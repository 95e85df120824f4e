/*
 * Turns raw byte counts into one progress report, keeps it as the last one and pushes it to the
 * window. A report reads the clock once and works out percent and speed first, so the stored copy
 * and the event carry the same values. The speed depends on state shared between calls: the sample
 * that the previous report left in the download state.
 */
#include "catalog/huggingface/hf_download_progress.h"

#include <algorithm>
#include <limits>
#include <string>

#include "base/log.h"
#include "base/saturating.h"

namespace vellumo::catalog {

namespace {

// The speed of a "download" report at `now` after `sample`; 0 for any other case.
std::uint64_t speed_since(const std::optional<core::HfSpeedSample>& sample, std::string_view status,
                          std::uint64_t bytes, Clock::MonotonicPoint now) {
  // The byte comparison also guards the unsigned subtraction below: when a count falls from 800 to
  // 500, the difference would wrap to a huge number.
  if (status != hf_status::kDownload || !sample || bytes < sample->bytes) {
    return 0;
  }
  const std::chrono::duration<double> seconds = now - sample->at;
  // This also keeps a zero duration away from the division.
  if (seconds < kHfSpeedWindow) {
    return 0;
  }
  const double speed = static_cast<double>(bytes - sample->bytes) / seconds.count();
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  // As a double, kMax rounds up to 2^64, so `>=` catches each speed too large for the cast, which
  // would be undefined behaviour.
  return speed >= static_cast<double>(kMax) ? kMax : static_cast<std::uint64_t>(speed);
}

std::uint8_t percent_of(std::uint64_t downloaded, std::uint64_t total) {
  if (total == 0) {
    return 0;
  }
  // The quotient is cut, not rounded (999 of 1000 bytes gives 99), and bounded before it is
  // narrowed to 8 bits.
  return static_cast<std::uint8_t>(
      std::min<std::uint64_t>(saturating_multiply(downloaded, 100) / total, 100));
}

// Swaps in the new sample and answers the report's speed; 0 when the sample's lock is broken.
std::uint64_t take_speed(core::HfDownloadState& download, std::string_view status,
                         std::uint64_t bytes, Clock::MonotonicPoint now) {
  return download.speed_sample
      .with([&](std::optional<core::HfSpeedSample>& sample) {
        // The speed must be worked out before the sample is replaced, or the report would be
        // compared with itself. Since short gaps replace the sample too, reports at 0, 30 and 60
        // ms all get speed 0.
        const std::uint64_t speed = speed_since(sample, status, bytes, now);
        sample = core::HfSpeedSample{.bytes = bytes, .at = now};
        return speed;
      })
      .value_or(0);
}

void send_to_window(const core::RuntimeState& app, const core::HfDownloadProgress& progress) {
  auto sink = app.app_handle.get();
  if (!sink || !*sink) {
    log_error("[hf-download] progress event delivery failed: {}",
              sink ? std::string("no window is attached") : sink.error());
    return;
  }
  (*sink)->emit("hf-download-progress",
                [progress] { return core::hf_download_progress_json(progress); });
}

}  // namespace

void emit_hf_download_progress(core::HfDownloadState& download, const core::RuntimeState& app,
                               std::string_view status, std::string_view file,
                               std::uint64_t downloaded_bytes, std::uint64_t total_bytes,
                               const Clock& clock) {
  const auto now = clock.monotonic_now();
  const core::HfDownloadProgress progress{
      .status = std::string(status),
      .file = std::string(file),
      .downloaded_bytes = downloaded_bytes,
      .total_bytes = total_bytes,
      .percent = percent_of(downloaded_bytes, total_bytes),
      .speed_bytes_per_second = take_speed(download, status, downloaded_bytes, now),
      .message = std::string(status),
  };
  (void)download.last_progress.set(progress);
  send_to_window(app, progress);
}

}  // namespace vellumo::catalog
