#pragma once
// The download of a release's installer with its progress statuses, ending in the update
// cache.
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <optional>

#include "base/clock.h"
#include "base/error.h"
#include "core/app_update_state.h"
#include "update/update_options.h"

namespace vellumo::core {
class RuntimeState;
}

namespace vellumo::update {

class UpdateClient;

// The progress of one download: decides, chunk by chunk, which "downloading" status to
// publish. Not thread-safe: the download's own coroutine is its one user.
class DownloadProgress {
 public:
  // `base` is the status every progress status starts from ("downloading" with the release
  // fields and the procedure's `manual`); an unchanged percentage is published at most every
  // `repeat`, measured on `clock`. REQUIRES: `clock` outlives the progress.
  DownloadProgress(core::AppUpdateStatus base, std::chrono::milliseconds repeat,
                   const Clock& clock);

  // Counts a chunk of `length` bytes (the total saturating at the largest 64-bit value) and
  // answers the status to publish, or none to skip it. The percentage is known when
  // `announced` is given and not 0: floor(min(downloaded, announced) × 100 / announced). A
  // status is answered for the first chunk, when the pair (known, percentage) changed since
  // the last answered one, or when `repeat` has passed since then. It carries `downloaded`,
  // `contentLength` = `announced` when given (0 included) and `percent` when known.
  std::optional<core::AppUpdateStatus> on_chunk(std::uint64_t length,
                                                std::optional<std::uint64_t> announced);

 private:
  struct Published {
    Clock::MonotonicPoint at;
    std::optional<std::uint8_t> percent;  // none: the percentage was not known
  };

  const core::AppUpdateStatus base_;
  const std::chrono::milliseconds repeat_;
  const Clock& clock_;
  std::uint64_t downloaded_ = 0;
  std::optional<Published> last_;  // none before the first publish
};

// Publishes "downloading" (`manual`, the release fields, `downloaded` 0, `percent` 0), downloads
// the installer of `release` with `client`, publishing progress as DownloadProgress decides,
// then writes it to the update cache on the blocking pool and drops it from memory. Answers the
// installer's size. Errors: "Update download failed: <cause>", or write_cached_installer()'s
// texts. Publishes nothing on failure: the caller does. Runs on the async run time.
// REQUIRES: `app`, `state` and `client` outlive the await.
boost::asio::awaitable<Result<std::uint64_t>> download_update_with_progress(
    core::RuntimeState& app, core::AppUpdateState& state, const UpdateClient& client,
    core::AppUpdateRelease release, bool manual, UpdateOptions options);

}  // namespace vellumo::update
