/*
 * Runs the install from the busy claim to the end of the application. install_update() takes the
 * claim and run_install() goes through the steps: settle the release, get its installer from the
 * cache or the server, stop the engines, verify and start. Failures before a release is settled
 * are just answered, while later ones are also published with the release's fields. The
 * application must be idle at the start and again once the installer is at hand, since a download
 * leaves time for new work.
 */
#include "update/update_install.h"

#include <optional>
#include <string>
#include <utility>

#include "base/blocking_call.h"
#include "base/version.h"
#include "core/runtime_state.h"
#include "engine/process/local_engines_stop.h"
#include "update/busy_claim.h"
#include "update/installer_handoff.h"
#include "update/update_cache.h"
#include "update/update_client.h"
#include "update/update_download.h"
#include "update/update_status.h"

namespace vellumo::update {

namespace {

// The shared opening of two sentences: the published status ends it with "again." and the
// command's error with "the update again."
constexpr std::string_view kInferenceBegan =
    "Inference started while the update was downloading. Wait until it is idle, then install ";

// Looks at the counters at this moment and reserves nothing, so the answer can be outdated after
// any wait.
bool runtime_idle(const core::RuntimeState& app) {
  return app.active_requests.load() == 0 && app.load_busy.load() == 0;
}

constexpr engine::EngineStopTexts kUpdateStopTexts{
    .llama_server = "Vellumo could not stop its local engine before updating: ",
    .runtime = "BrambleDex shutdown before updating: ",
    .fenn4 = "Fenn4 shutdown before updating: "};

// The remembered release; none when nothing is remembered. Error: the lock is poisoned.
Result<std::optional<core::AppUpdateRelease>> remembered_release(core::AppUpdateState& state) {
  // Copies the release while the record is held, so the install works on its own copy even if a
  // later check replaces the remembered one.
  auto release = state.record.with([](core::AppUpdateRecord& record) { return record.release; });
  if (!release) return fail("Update state is unavailable.");
  return std::move(*release);
}

// Publishes "error" with the release fields and `text`, and answers `text` as the error.
std::unexpected<std::string> publish_failure(core::RuntimeState& app, core::AppUpdateState& state,
                                             const core::AppUpdateRelease& release,
                                             std::string text) {
  core::AppUpdateStatus status = release_status(core::UpdatePhase::error, release, false);
  // The text is copied here and moved below, because both the status and the answered error need
  // it.
  status.error = text;
  publish_update_status(app, state, std::move(status));
  return fail(std::move(text));
}

// Step 4: the remembered release, or the one a check finds now (remembered in its turn).
boost::asio::awaitable<Result<core::AppUpdateRelease>> release_to_install(
    core::RuntimeState& app, core::AppUpdateState& state, const UpdateClient& client,
    std::optional<core::AppUpdateRelease> remembered, const UpdateOptions& options) {
  // A remembered release is installed without asking the server again.
  if (remembered) co_return std::move(*remembered);
  auto found =
      co_await client.check(*app.http, std::string(app_version()), options.manifest_timeout);
  if (!found) co_return fail("Cannot check for updates: " + found.error());
  if (!*found) co_return fail("Vellumo is already up to date.");
  core::AppUpdateRelease release = release_info_from_update(**found);
  // Remembering it lets a later attempt skip the check, for instance after this one stops because
  // inference began.
  remember_release(state, release);
  co_return release;
}

// Steps 5 and 6: the verified installer's bytes, from the cache or downloaded into it.
boost::asio::awaitable<Result<std::string>> installer_bytes(core::RuntimeState& app,
                                                            core::AppUpdateState& state,
                                                            const UpdateClient& client,
                                                            const core::AppUpdateRelease& release,
                                                            const UpdateOptions& options) {
  const std::uint64_t max_bytes = options.limits.max_installer_bytes;
  auto cached = co_await run_blocking(
      app.blocking, [&] { return read_verified_cached_installer(client, release, max_bytes); });
  // Any failure of the cached read, be it a missing file or a failed verification, leads to a
  // fresh download and is not reported.
  if (cached) co_return std::move(*cached);
  auto size = co_await download_update_with_progress(app, state, client, release, false, options);
  if (!size) co_return publish_failure(app, state, release, std::move(size.error()));
  // The download dropped its copy from memory, so the bytes come back from the cache file. This
  // read does not verify them; run_install() does so before starting them.
  auto bytes = co_await run_blocking(
      app.blocking, [&] { return read_cached_installer(release.version, max_bytes); });
  if (!bytes) {
    co_return publish_failure(app, state, release,
                              "Cannot read the verified update installer: " + bytes.error());
  }
  co_return std::move(*bytes);
}

// Steps 2 to 12, with `busy` held.
boost::asio::awaitable<Result<core::AppUpdateStatus>> run_install(core::RuntimeState& app,
                                                                  core::AppUpdateState& state,
                                                                  UpdateOptions options) {
  // Checked before any network use, so a busy application is not made to download an installer it
  // could not start.
  if (!runtime_idle(app)) {
    co_return fail(
        "Vellumo is still handling inference or loading a model. Wait until it is idle, then "
        "install the update.");
  }
  auto remembered = remembered_release(state);
  if (!remembered) co_return fail(std::move(remembered.error()));
  auto client = UpdateClient::create(options.settings, options.limits);
  if (!client) co_return fail("Cannot initialize the update client: " + client.error());
  auto release = co_await release_to_install(app, state, *client, std::move(*remembered), options);
  if (!release) co_return fail(std::move(release.error()));
  auto installer = co_await installer_bytes(app, state, *client, *release, options);
  // installer_bytes() has already published its failure, so here the error is just passed on.
  if (!installer) co_return fail(std::move(installer.error()));
  // The earlier check may be long past by now. Publishing "ready" instead of "error" fits the
  // outcome: the installer is cached, and a later attempt can use it without a new download.
  if (!runtime_idle(app)) {
    core::AppUpdateStatus ready = ready_status(*release, installer->size(), false);
    ready.error = std::string(kInferenceBegan) + "again.";
    publish_update_status(app, state, std::move(ready));
    co_return fail(std::string(kInferenceBegan) + "the update again.");
  }
  // Awaited before the installer starts, so the engines' stop has been attempted by then. It comes
  // after the last idle check because a stop would cut off running inference.
  co_await run_blocking(app.blocking, [&] {
    engine::stop_local_engines(app, kUpdateStopTexts);
    return true;
  });
  core::AppUpdateStatus installing = release_status(core::UpdatePhase::installing, *release, false);
  installing.downloaded = installer->size();
  publish_update_status(app, state, std::move(installing));
  // Verifies and starts the same bytes in memory, in one blocking call, so a change to the cache
  // file after the read has no effect on what is handed over. A failed verification is reported
  // like a failed start.
  auto started = co_await run_blocking(app.blocking, [&]() -> Result<void> {
    if (auto verified = client->verify(*release, *installer); !verified) return verified;
    return start_update_installer(*release, *installer);
  });
  if (!started) {
    co_return publish_failure(app, state, *release,
                              "Could not start the Vellumo installer: " + started.error());
  }
  end_application_for_update(state);
  co_return current_update_status(state);
}

}  // namespace

boost::asio::awaitable<Result<core::AppUpdateStatus>> install_update(core::RuntimeState& app,
                                                                     core::AppUpdateState& state,
                                                                     UpdateOptions options) {
  // The claim must be a named local of this coroutine: it then lives until the inner coroutine has
  // finished. A second install during that time gets the error below instead of running alongside.
  const auto claim = BusyClaim::take(state, BusyHolder::install);
  if (!claim) {
    co_return fail(
        "An update is already being checked, downloaded or installed. Wait for it to finish.");
  }
  co_return co_await run_install(app, state, std::move(options));
}

}  // namespace vellumo::update
