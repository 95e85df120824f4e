#pragma once
// The read-only activation preflight of the llama.cpp v1.1.0 Lab build: a dry run of the Lab's
// own script "<Lab root>/scripts/v110_lab_activation_cli.cjs" under Node.js, which answers
// whether the host would be eligible for an activation. Nothing is activated: every answer says
// dry_run_only true, ready_to_launch false and approved_for_activation false.
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "catalog/lab/lab_pins.h"

namespace vellumo::catalog {

// Removed from the script's environment: the script never sees an approval.
inline constexpr const char* kLabApprovalVariable = "VELLUMO_LAB_MODEL_LOAD_APPROVED";

// JSON keys: "candidate_id", "status" ("eligible" or "blocked"), "reason", "dry_run_only" (true),
// "ready_to_launch" (false), "approved_for_activation" (false).
struct LabActivationPreflight {
  std::string status;
  std::string reason;
};
nlohmann::ordered_json lab_activation_preflight_json(const LabActivationPreflight& preflight);

// Reads the script's answer. Exit 0: stdout must be the plan object with candidateId
// "llama_cpp_v1_1_0_sm60_lab", context 65536, parallel 1, host "127.0.0.1", port 18081 (JSON
// integers), readyToActivate false and dryRunOnly true (more keys ignored): "eligible". Another
// exit: the trimmed stderr must be "LAB_ACTIVATION_BLOCKED: <CODE>" with 1 to 100 of A-Z, 0-9, _:
// "blocked" with that code. Errors: "Lab preflight response exceeded size limit" (over 16 KiB
// together), "Lab preflight returned invalid JSON", "Lab preflight returned unsafe or unexpected
// parameters", "Lab preflight command failed without a safe error code", "Lab preflight
// returned an unrecognized error code". Pure.
Result<LabActivationPreflight> read_lab_preflight_result(bool exit_succeeded,
                                                         std::string_view stdout_bytes,
                                                         std::string_view stderr_bytes);

// inspect_v110_lab_candidate(), then the script on the canonical Lab root, run by the node found
// on PATH (never the working folder) with the script's canonical path as its only argument, the
// Lab root as working folder and the approval variable removed; its tree is killed after
// checks.preflight_run. Errors: the inspection's, "Lab root not configured for preflight", "Lab
// root inaccessible: <why>", "Non-Lab activation preflight denied", "Lab CLI missing: <why>",
// "Lab preflight CLI escaped the isolated directory", "Lab read-only preflight timed out", "Lab
// read-only preflight unavailable: <why>", read_lab_preflight_result()'s. Blocking: run it on
// the blocking pool.
Result<LabActivationPreflight> run_lab_activation_preflight(const LabChecks& checks);

}  // namespace vellumo::catalog
