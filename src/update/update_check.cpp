/*
 * Runs update checks and publishes their progress as statuses. The background loop and the tray
 * task both go through one entry function, which takes the busy claim and then lets the inner
 * coroutine do the work: create the client, ask for a release, look in the cache and, if wanted,
 * download. Failures that come back as results end a check with an error status, whereas
 * exceptions pass through to the caller.
 */
#include "update/update_check.h"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <exception>
#include <string>
#include <utility>

#include "base/blocking_call.h"
#include "base/log.h"
#include "base/plus_decimal.h"
#include "base/version.h"
#include "core/runtime_state.h"
#include "update/busy_claim.h"
#include "update/update_cache.h"
#include "update/update_client.h"
#include "update/update_download.h"
#include "update/update_status.h"

namespace vellumo::update {

namespace {

constexpr std::chrono::seconds kShortestInterval{60};
// Longer intervals wait this long: a steady clock's deadline must not overflow.
constexpr std::chrono::seconds kLongestInterval{std::chrono::hours{24 * 365 * 100}};

// `release` is null while no release is known yet; once one is found, its fields are filled in so
// that the error still says which update failed.
core::AppUpdateStatus error_status(std::string text, const core::AppUpdateRelease* release,
                                   bool manual) {
  core::AppUpdateStatus status = core::new_update_status(core::UpdatePhase::error, manual);
  if (release != nullptr) apply_release_to_status(status, *release);
  status.error = std::move(text);
  return status;
}

// Steps 2 to 6 of a check, with `busy` held; publishes each status and answers the last.
boost::asio::awaitable<core::AppUpdateStatus> run_check(core::RuntimeState& app,
                                                        core::AppUpdateState& state, bool manual,
                                                        bool prefetch, UpdateOptions options) {
  // Each way out of the check passes through this helper, so the answer is also the last status
  // published.
  const auto finish = [&](core::AppUpdateStatus status) {
    publish_update_status(app, state, status);
    return status;
  };
  publish_update_status(app, state, core::new_update_status(core::UpdatePhase::checking, manual));
  auto client = UpdateClient::create(options.settings, options.limits);
  if (!client) {
    co_return finish(
        error_status("Cannot initialize the update client: " + client.error(), nullptr, manual));
  }
  auto found =
      co_await client->check(*app.http, std::string(app_version()), options.manifest_timeout);
  if (!found) {
    co_return finish(error_status("Cannot check for updates: " + found.error(), nullptr, manual));
  }
  if (!*found) {
    co_return finish(core::new_update_status(core::UpdatePhase::up_to_date, manual));
  }
  const core::AppUpdateRelease release = release_info_from_update(**found);
  remember_release(state, release);
  const std::uint64_t max_bytes = options.limits.max_installer_bytes;
  // Reading and verifying a whole installer would hold up the async threads, so it runs on the
  // blocking pool. The lambda may capture by reference because this coroutine's frame keeps the
  // client and release while it waits. Just the size comes back, and the bytes are dropped.
  const auto cached = co_await run_blocking(app.blocking, [&] {
    auto installer = read_verified_cached_installer(*client, release, max_bytes);
    return installer ? std::optional<std::uint64_t>(installer->size()) : std::nullopt;
  });
  if (cached) {
    co_return finish(ready_status(release, *cached, manual));
  }
  // Published even when a download follows, so the release is announced before the first progress
  // status.
  const core::AppUpdateStatus available =
      finish(release_status(core::UpdatePhase::available, release, manual));
  if (!prefetch) {
    co_return available;
  }
  auto size = co_await download_update_with_progress(app, state, *client, release, manual, options);
  if (!size) {
    co_return finish(error_status(std::move(size.error()), &release, manual));
  }
  co_return finish(ready_status(release, *size, manual));
}

}  // namespace

boost::asio::awaitable<core::AppUpdateStatus> check_and_prefetch_update(core::RuntimeState& app,
                                                                        core::AppUpdateState& state,
                                                                        bool manual, bool prefetch,
                                                                        UpdateOptions options) {
  // A second check does not wait for the first; it answers with the status as it stands.
  const auto claim = BusyClaim::take(state, BusyHolder::check);
  if (!claim) {
    co_return current_update_status(state);
  }
  // Awaiting here, instead of handing the inner awaitable on, keeps `claim` alive in this frame
  // until the check has ended.
  co_return co_await run_check(app, state, manual, prefetch, std::move(options));
}

std::chrono::seconds background_check_interval(std::optional<std::string_view> value,
                                               std::chrono::seconds fallback) {
  const std::optional<std::uint64_t> seconds = value ? parse_plus_decimal(*value) : std::nullopt;
  if (!seconds || *seconds < static_cast<std::uint64_t>(kShortestInterval.count())) {
    return fallback;
  }
  // The minimum is taken while the value is still unsigned, so the cast to a signed type cannot
  // overflow: 10000000000 becomes 3153600000 seconds, which is 876000 hours.
  return std::chrono::seconds(static_cast<std::int64_t>(
      std::min<std::uint64_t>(*seconds, static_cast<std::uint64_t>(kLongestInterval.count()))));
}

// The shared pointers are taken by value, so the coroutine's frame keeps both objects alive for as
// long as the loop runs.
boost::asio::awaitable<void> run_background_update_checks(
    std::shared_ptr<core::RuntimeState> app, std::shared_ptr<core::AppUpdateState> state,
    std::chrono::milliseconds first_delay, std::chrono::seconds interval, UpdateOptions options) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
  timer.expires_after(first_delay);
  co_await timer.async_wait(boost::asio::use_awaitable);
  while (true) {
    // Just the check is inside the try block. An exception from a timer wait, such as a cancelled
    // one, leaves the loop and ends the task. `options` is copied each round because the next one
    // needs it again.
    try {
      (void)co_await check_and_prefetch_update(*app, *state, false, true, options);
    } catch (const std::exception& error) {
      log_error("Background update check failed: {}", error.what());
    }
    // The wait is set after the check, so rounds never overlap: with an interval of 3600 seconds
    // and a check of 20, checks start 3620 seconds apart.
    timer.expires_after(interval);
    co_await timer.async_wait(boost::asio::use_awaitable);
  }
}

// Nobody awaits a detached task, so it owns its share of `app` and `state` to meet the lifetime
// that the check requires.
boost::asio::awaitable<void> run_tray_update_check(std::shared_ptr<core::RuntimeState> app,
                                                   std::shared_ptr<core::AppUpdateState> state,
                                                   UpdateOptions options) {
  (void)co_await check_and_prefetch_update(*app, *state, true, false, std::move(options));
}

}  // namespace vellumo::update
