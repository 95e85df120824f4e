/*
 * Answers two commands by different routes. The downloads one runs straight through, from the
 * configured folders to the manifest check to JSON. The resources one is a coroutine in two
 * layers: the outer binds the real probe and clock and renders the JSON, the inner does the timing
 * and judging.
 */
#include "engines/moktal/moktal_inspections.h"

#include "base/blocking_call.h"
#include "catalog/moktal/moktal_artifacts.h"
#include "catalog/runtime_idle.h"
#include "engines/moktal/moktal_install_dirs.h"

// GCC 12 reports a false mismatched-new-delete on Asio's allocation of this file's coroutine
// frames (awaitable_frame_base's operator new and delete do match).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace vellumo::engines {

core::CommandAnswer inspect_moktal_downloads(const nlohmann::json&) {
  const auto dirs = load_moktal_install_dirs();
  const auto report =
      catalog::check_pinned_artifact_manifest(dirs.candidate_model_dir, dirs.runtime_dir);
  if (!report) {
    return fail(report.error());
  }
  return catalog::moktal_downloads_report_json(*report);
}

boost::asio::awaitable<MoktalResourcesReport> inspect_moktal_resources_with(
    core::RuntimeState& state, const MoktalResourcesProbe& probe, const Clock& clock) {
  const auto started = clock.monotonic_now();
  const MoktalResources resources =
      co_await run_blocking(state.blocking, [&probe] { return probe(); });
  // The span includes any wait for a pool thread, not just the probe's own run: 4 s waiting plus 7
  // s probing is 11 s, so late.
  const bool in_time = clock.monotonic_now() - started <= kMoktalTelemetryFreshness;
  // Asked after the wait, since the queue can change while the probe runs.
  const bool queue_idle = catalog::require_runtime_idle(state).has_value();
  co_return judge_moktal_resources(resources, queue_idle, in_time);
}

boost::asio::awaitable<core::CommandAnswer> inspect_moktal_resources(core::RuntimeState& state,
                                                                     nlohmann::json) {
  // Kept in this coroutine's frame because the inner coroutine holds it by reference across its
  // suspension.
  const MoktalResourcesProbe probe = probe_installed_moktal_resources;
  co_return moktal_resources_report_json(
      co_await inspect_moktal_resources_with(state, probe, system_clock()));
}

}  // namespace vellumo::engines

#pragma GCC diagnostic pop
