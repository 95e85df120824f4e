#pragma once
// The Lab preview state: which verified Lab candidate is staged for a preview, beside the
// production selection, which nothing here changes ("production-unmodified"). One value for the
// whole process, created on first use, behind its own mutex ("Lab preview state unavailable"),
// never written to disk.
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "base/guarded.h"
#include "catalog/lab/lab_pins.h"

namespace vellumo::catalog {

struct LabPreviewState {
  std::string active_id = "production-unmodified";  // never changes
  std::optional<std::string> candidate_id;          // the staged candidate
};

// The state behind its mutex.
using GuardedLabPreview = Guarded<LabPreviewState>;

// The process-wide state. Thread-safe.
GuardedLabPreview& lab_preview_state();

// {"active_id", "candidate_id" (null when none), "ready_to_launch": false,
// "approved_for_activation": false}.
nlohmann::ordered_json lab_preview_state_json(const LabPreviewState& state);

// Stores `name` as the staged candidate when it is not empty, differs from active_id, holds no
// "..", and has only ASCII letters, digits, "-", "." and "_". Error: "invalid runtime
// selection" (the state unchanged).
Result<void> validate_runtime_selection_name(LabPreviewState& state, std::string_view name);

// Runs inspect_v110_lab_candidate() (its error leaves the state as it was), then, under the
// lock, clears the staged candidate and stages the inspected one when the inspection is a
// non-activating verified preview of "llama_cpp_v1_1_0_sm60_lab". Answers a copy of the state.
// Errors: the inspection's, "Lab preview state unavailable", "Verified non-activating Lab proof
// required", "invalid runtime selection". Blocking (the inspection runs before the lock).
Result<LabPreviewState> stage_v110_lab_preview(GuardedLabPreview& state, const LabChecks& checks);

// Clears the staged candidate and answers a copy. Error: "Lab preview state unavailable".
Result<LabPreviewState> cancel_v110_lab_preview(GuardedLabPreview& state);

}  // namespace vellumo::catalog
