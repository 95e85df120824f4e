#pragma once
// Update checks: the one procedure behind the background checks, the tray item and the
// command `check_windows_update`, and the background task.
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <memory>
#include <optional>
#include <string_view>

#include "core/app_update_state.h"
#include "update/update_options.h"

namespace vellumo::core {
class RuntimeState;
}

namespace vellumo::update {

// Runs one check. When `busy` is taken, answers current_update_status() and publishes nothing.
// Otherwise it holds `busy` and publishes, in order: "checking"; then "error" ("Cannot
// initialize the update client: <cause>" / "Cannot check for updates: <cause>"),
// "up_to_date", "ready" (a verified installer of the found release is cached) or "available";
// after "available" with `prefetch`, the download's "downloading" statuses and "ready" or
// "error" (with the release fields). A found release is remembered in the state first (skipped
// when its lock is poisoned). Every status carries `manual`. Answers the last status built;
// `busy` is free again before it answers. Runs on the async run time.
// REQUIRES: `app` and `state` outlive the await.
boost::asio::awaitable<core::AppUpdateStatus> check_and_prefetch_update(core::RuntimeState& app,
                                                                        core::AppUpdateState& state,
                                                                        bool manual, bool prefetch,
                                                                        UpdateOptions options);

// The interval between background checks from the value of
// VELLUMO_UPDATE_CHECK_INTERVAL_SECS: an unsigned decimal number of seconds (one leading "+"
// allowed; nothing else) of at least 60; `fallback` when the value is missing, is no such
// number, does not fit 64 bits or is below 60. Pure.
std::chrono::seconds background_check_interval(std::optional<std::string_view> value,
                                               std::chrono::seconds fallback);

// The background task: waits `first_delay`, then runs check_and_prefetch_update(manual false,
// prefetch true) and waits `interval` after each check's end, for ever. A check that throws is
// reported on standard error and the task goes on.
boost::asio::awaitable<void> run_background_update_checks(
    std::shared_ptr<core::RuntimeState> app, std::shared_ptr<core::AppUpdateState> state,
    std::chrono::milliseconds first_delay, std::chrono::seconds interval, UpdateOptions options);

// The tray's "Check for updates": one check_and_prefetch_update(manual true, prefetch false),
// its answer dropped; the window learns the outcome from the statuses it publishes. Runs on
// the async run time, spawned detached.
boost::asio::awaitable<void> run_tray_update_check(std::shared_ptr<core::RuntimeState> app,
                                                   std::shared_ptr<core::AppUpdateState> state,
                                                   UpdateOptions options = update_options());

}  // namespace vellumo::update
