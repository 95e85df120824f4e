#pragma once
// The candidate engine panel's two inspections: the pinned candidate's files on disk, and the
// machine's resources against the pilot's floors. Both only read; neither starts or stops
// anything, and their answers never allow an activation.
#include <boost/asio/awaitable.hpp>

#include <chrono>

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "core/commands/command_body.h"
#include "core/runtime_state.h"
#include "engines/moktal/moktal_resources_probe.h"
#include "engines/moktal/moktal_resources_report.h"

namespace vellumo::engines {

// inspect_moktal_downloads {}: catalog::check_pinned_artifact_manifest() over the candidate
// model folder and the runtime folder of engine-install.json (or their defaults), answered as
// its MoktalDownloadsReport. Errors: the check's texts. Blocking file metadata reads: the
// command table runs it on the blocking pool.
core::CommandAnswer inspect_moktal_downloads(const nlohmann::json& args);

// The resources inspection counts its readings fresh only when its probe finished at most this
// long after the inspection began (exactly this long still counts). Tests move a manual clock
// instead of shortening it.
inline constexpr std::chrono::seconds kMoktalTelemetryFreshness{10};

// The resources report: notes the time on `clock`, runs `probe` on the state's blocking pool and
// waits for it, then judges its readings (judge_moktal_resources) with the queue's idleness
// (catalog::require_runtime_idle: nothing in flight, active or waiting, admission not paused)
// read when the probe has answered. The probe is in time when it finished at most
// kMoktalTelemetryFreshness after the noted time. An exception of the probe is rethrown here.
// Runs on the async run time; `state`, `probe` and `clock` outlive it.
boost::asio::awaitable<MoktalResourcesReport> inspect_moktal_resources_with(
    core::RuntimeState& state, const MoktalResourcesProbe& probe, const Clock& clock);

// inspect_moktal_resources {}: the report of inspect_moktal_resources_with() with the installed
// models root's probe and the system clock, as JSON (moktal_resources_report_json). Error: the
// command table's text of a failed task when the probe's task fails.
boost::asio::awaitable<core::CommandAnswer> inspect_moktal_resources(core::RuntimeState& state,
                                                                     nlohmann::json args);

}  // namespace vellumo::engines
