/*
 * Keeps the staged Lab candidate in memory and changes it only inside the guard's callback.
 * Staging takes the inspection's result, tests that it is a non-activating proof, and passes its
 * id through the name check that writes the state; cancelling clears the id again. No step here
 * touches active_id.
 */
#include "catalog/lab/runtime_v110_lab_staging.h"

#include <algorithm>

#include "base/record_json.h"
#include "catalog/lab/runtime_v110_lab_preview.h"

namespace vellumo::catalog {

namespace {

constexpr const char* kStateUnavailable = "Lab preview state unavailable";

bool is_selection_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_';
}

// Both flags must be false as well as the status and id matching, so an inspection that claims it
// may launch is refused, not staged.
bool is_non_activating_proof(const LabCandidateInspection& inspection) {
  return inspection.status == "verified_preview" && !inspection.ready_to_launch &&
         !inspection.approved_for_activation && inspection.candidate_id == kV110CandidateId;
}

}  // namespace

GuardedLabPreview& lab_preview_state() {
  static GuardedLabPreview state(kStateUnavailable);
  return state;
}

// The two flags are written as constants, so no content of the state can make this JSON allow a
// launch.
nlohmann::ordered_json lab_preview_state_json(const LabPreviewState& state) {
  nlohmann::ordered_json json;
  json["active_id"] = state.active_id;
  json["candidate_id"] = nullable_json(state.candidate_id);
  json["ready_to_launch"] = false;
  json["approved_for_activation"] = false;
  return json;
}

Result<void> validate_runtime_selection_name(LabPreviewState& state, std::string_view name) {
  // all_of is true for an empty range, hence the separate empty test. Dots are allowed characters,
  // so "a..b" is stopped only by the search for "..".
  if (name.empty() || name == state.active_id || name.find("..") != std::string_view::npos ||
      !std::ranges::all_of(name, is_selection_name_char)) {
    return fail("invalid runtime selection");
  }
  state.candidate_id = std::string(name);
  return {};
}

Result<LabPreviewState> stage_v110_lab_preview(GuardedLabPreview& state, const LabChecks& checks) {
  // Inspected before the lock: a slow --help run never holds up a cancel.
  auto inspection = inspect_v110_lab_candidate(checks);
  if (!inspection) {
    return fail(inspection.error());
  }
  auto staged = state.with([&](LabPreviewState& preview) -> Result<LabPreviewState> {
    // Clearing comes first, so a refused proof leaves nothing staged instead of the earlier
    // candidate.
    preview.candidate_id.reset();
    if (!is_non_activating_proof(*inspection)) {
      return fail("Verified non-activating Lab proof required");
    }
    if (auto stored = validate_runtime_selection_name(preview, inspection->candidate_id); !stored) {
      return fail(stored.error());
    }
    return preview;
  });
  if (!staged) {
    return fail(staged.error());
  }
  return *staged;
}

Result<LabPreviewState> cancel_v110_lab_preview(GuardedLabPreview& state) {
  return state.with([](LabPreviewState& preview) {
    preview.candidate_id.reset();
    return preview;
  });
}

}  // namespace vellumo::catalog
