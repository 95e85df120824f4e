/*
 * Downloads a release's installer into the update cache and reports progress on the way. The
 * client calls back for each chunk, DownloadProgress decides whether that chunk deserves a status,
 * and the chosen ones are published to the shared update state. The bytes reach the cache after
 * the client has verified them.
 */
#include "update/update_download.h"

#include <algorithm>
#include <utility>

#include "base/blocking_call.h"
#include "base/saturating.h"
#include "core/runtime_state.h"
#include "update/update_cache.h"
#include "update/update_client.h"
#include "update/update_status.h"

// GCC 12 reports a false mismatched-new-delete on Asio's allocation of this file's coroutine
// frames (awaitable_frame_base's operator new and delete do match).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace vellumo::update {

namespace {

__extension__ typedef unsigned __int128 Unsigned128;

// floor(min(downloaded, total) × 100 / total) in 128 bits; none when the total is unknown or 0.
std::optional<std::uint8_t> percent_of(std::uint64_t downloaded,
                                       std::optional<std::uint64_t> total) {
  if (!total || *total == 0) return std::nullopt;
  // Capping at the total keeps the result at 100 or less, so it fits the 8-bit type even when more
  // arrives than was announced. The wide type keeps the product from overflowing. For example, 999
  // of 1000 bytes gives 99, not 100.
  const Unsigned128 done = std::min(downloaded, *total);
  return static_cast<std::uint8_t>(done * 100 / *total);
}

}  // namespace

DownloadProgress::DownloadProgress(core::AppUpdateStatus base, std::chrono::milliseconds repeat,
                                   const Clock& clock)
    : base_(std::move(base)), repeat_(repeat), clock_(clock) {}

std::optional<core::AppUpdateStatus> DownloadProgress::on_chunk(
    std::uint64_t length, std::optional<std::uint64_t> announced) {
  downloaded_ = saturating_add(downloaded_, length);
  const std::optional<std::uint8_t> percent = percent_of(downloaded_, announced);
  const Clock::MonotonicPoint now = clock_.monotonic_now();
  // Comparing the optionals tells an unknown percentage from 0. With a repeat of 500 ms, 40%
  // published at 0 ms silences another 40% at 100 ms, but 41% at 150 ms is published and restarts
  // the interval.
  if (last_ && last_->percent == percent && now - last_->at < repeat_) {
    return std::nullopt;
  }
  last_ = Published{.at = now, .percent = percent};
  core::AppUpdateStatus status = base_;
  status.downloaded = downloaded_;
  status.content_length = announced;
  status.percent = percent;
  return status;
}

boost::asio::awaitable<Result<std::uint64_t>> download_update_with_progress(
    core::RuntimeState& app, core::AppUpdateState& state, const UpdateClient& client,
    core::AppUpdateRelease release, bool manual, UpdateOptions options) {
  const core::AppUpdateStatus base =
      release_status(core::UpdatePhase::downloading, release, manual);
  core::AppUpdateStatus first = base;
  first.downloaded = 0;
  first.percent = 0;
  // This opening status bypasses `progress`, which therefore still publishes for the first chunk,
  // even at 0 percent.
  publish_update_status(app, state, std::move(first));
  DownloadProgress progress(base, options.progress_repeat, *options.clock);
  auto installer = co_await client.download(
      *app.http, app.blocking, release,
      [&](std::uint64_t length, std::optional<std::uint64_t> announced) {
        if (auto status = progress.on_chunk(length, announced)) {
          publish_update_status(app, state, std::move(*status));
        }
      },
      options.download_timeout);
  if (!installer) co_return fail("Update download failed: " + installer.error());
  // The size is taken now because the lambda below empties the string.
  const std::uint64_t size = installer->size();
  // Swapping with a temporary frees the buffer, which clear() need not do. It happens whether or
  // not the write succeeded.
  auto written = co_await run_blocking(app.blocking, [&] {
    auto path = write_cached_installer(release.version, *installer);
    std::string().swap(*installer);  // the cache file is the copy used from now on
    return path;
  });
  if (!written) co_return fail(std::move(written.error()));
  co_return size;
}

}  // namespace vellumo::update

#pragma GCC diagnostic pop
