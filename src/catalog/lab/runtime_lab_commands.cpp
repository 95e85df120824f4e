/*
 * Adapts the Lab functions to the form the window commands share: JSON arguments in, a JSON record
 * or an error text out. The plain functions do their work on the calling thread, while the
 * activation preflight is a coroutine that hands its work to the blocking executor and resumes
 * with the result. Staging and cancelling both go through lab_preview_state(), so a cancel acts on
 * the state an earlier staging used.
 */
#include "catalog/lab/runtime_lab_commands.h"

#include <string>

#include "base/blocking_call.h"
#include "base/json_strict.h"
#include "catalog/lab/runtime_artifact.h"
#include "catalog/lab/runtime_v110_lab_preflight.h"
#include "catalog/lab/runtime_v110_lab_preview.h"
#include "catalog/lab/runtime_v110_lab_staging.h"
#include "platform/files/known_folders.h"

namespace vellumo::catalog {

namespace {

// The answer of a body whose record is already JSON.
template <class Json>
core::CommandAnswer answer_json(Result<Json> record) {
  if (!record) {
    return fail(record.error());
  }
  // A std::string record becomes a JSON string here, and a record that is already ordered JSON is
  // moved through with its key order kept.
  return nlohmann::ordered_json(std::move(*record));
}

core::CommandAnswer answer_state(Result<LabPreviewState> state) {
  if (!state) {
    return fail(state.error());
  }
  return lab_preview_state_json(*state);
}

}  // namespace

core::CommandAnswer verify_runtime_candidate(const nlohmann::json& args) {
  const auto manifest = core::command_argument(args, "verify_runtime_candidate", "manifestJson",
                                               json_as<std::string>);
  if (!manifest) {
    return fail(manifest.error());
  }
  return answer_json(preflight_runtime_candidate(*manifest));
}

core::CommandAnswer inspect_pinned_brambledex_lab_candidate(const nlohmann::json&) {
  return answer_json(inspect_brambledex_lab_candidate(platform::executable_dir(), LabChecks{}));
}

core::CommandAnswer inspect_pinned_v110_lab_candidate(const nlohmann::json&) {
  auto inspection = inspect_v110_lab_candidate(LabChecks{});
  if (!inspection) {
    return fail(inspection.error());
  }
  return lab_candidate_inspection_json(*inspection);
}

core::CommandAnswer stage_pinned_v110_lab_preview(const nlohmann::json&) {
  return answer_state(stage_v110_lab_preview(lab_preview_state(), LabChecks{}));
}

core::CommandAnswer cancel_pinned_v110_lab_preview(const nlohmann::json&) {
  return answer_state(cancel_v110_lab_preview(lab_preview_state()));
}

boost::asio::awaitable<core::CommandAnswer> preflight_pinned_v110_lab_activation(
    core::CommandContext& context, nlohmann::json) {
  // The lambda captures nothing and builds its LabChecks itself, so the work on the pool refers to
  // nothing in this coroutine's frame.
  auto preflight = co_await run_blocking(context.runtime.blocking_executor(),
                                         [] { return run_lab_activation_preflight(LabChecks{}); });
  if (!preflight) {
    co_return fail(preflight.error());
  }
  co_return lab_activation_preflight_json(*preflight);
}

}  // namespace vellumo::catalog
