#pragma once
// The inspections of the pinned Lab builds: proof that the executable on disk is exactly the
// pinned build (its place under the Lab and its SHA-256) and, for llama.cpp v1.1.0, that its
// --help offers the options a launch would pass. An inspection never activates anything: every
// answer says ready_to_launch false and approved_for_activation false. Blocking (hashing, the
// --help run); called off the window's thread.
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "catalog/lab/lab_pins.h"
#include "catalog/lab/runtime_artifact.h"

namespace vellumo::catalog {

inline constexpr std::string_view kV110CandidateId = "llama_cpp_v1_1_0_sm60_lab";
inline constexpr std::string_view kBrambleDexCandidateId = "brambledex_v0_2_20_bramble_12_sm60_lab";

// The answer of the llama.cpp v1.1.0 inspection. JSON keys: "candidate_id", "status"
// ("verified_preview"), "build_version", "binary_sha256", "cli_args", "ready_to_launch" (false),
// "approved_for_activation" (false).
struct LabCandidateInspection {
  std::string candidate_id;
  std::string status;
  std::string build_version;
  std::string binary_sha256;
  std::vector<std::string> cli_args;
  bool ready_to_launch = false;
  bool approved_for_activation = false;
};
nlohmann::ordered_json lab_candidate_inspection_json(const LabCandidateInspection& inspection);

// The manifest of the pinned llama.cpp v1.1.0 build (schema 1, CUDA, sm 60) with `sha256`, and
// of the BrambleDex Lab build, each written as JSON and read back with parse_artifact_manifest().
Result<ArtifactManifest> pinned_v110_manifest(std::string_view sha256);
Result<ArtifactManifest> pinned_brambledex_manifest(std::string_view sha256);

// The llama.cpp v1.1.0 inspection under the Lab root of VELLUMO_VERSIONED_RUNTIME_LAB_ROOT: the
// digest is proven before "<exe> --help" runs (started from the very file that was hashed, its
// tree killed after checks.help_run, at most 1 MiB + 1 of output read), then the exact-build
// check and the launch arguments. Errors: "Lab root is not configured; preview blocked", the
// system's text, "Production or non-Lab root refused", the manifest checks' texts, "Pinned Lab
// help unavailable: <why>" (also "... timed out"), "Lab CLI help output too large", and
// verify_v110_candidate_binary()'s.
Result<LabCandidateInspection> inspect_v110_lab_candidate(const LabChecks& checks);

// The exact-build check after the help run: canonical Lab root, the pinned identity, the pinned
// place, the digest again, then build_v110_launch_args() on `help`. Errors: "Lab root
// inaccessible: <why>", "Native preview requires the isolated Vellumo Lab root", "Unexpected
// v1.1.0 candidate identity or GPU target", "Pinned Lab binary inaccessible: <why>", the
// system's text, "Candidate is outside the exact pinned Lab build", verify_runtime_binary()'s,
// build_v110_launch_args()'s.
Result<LabCandidateInspection> verify_v110_candidate_binary(const std::filesystem::path& lab_root,
                                                            const std::filesystem::path& executable,
                                                            const ArtifactManifest& manifest,
                                                            std::string_view help);

// The BrambleDex Lab inspection: the build beside the application's resources
// (<resource_dir>/brambledex/runtime/build-sm60-v2/Release/dexarn-bramble) when anything is
// there, else the one in "BrambleDex-Lab-v0.2.20-bramble.12" beside the Lab root, whose place is
// proven on canonical paths. Answers the LabCandidateStatus JSON. Errors: "Lab root not
// configured; preview unavailable", "Lab root unavailable", "Isolated Vellumo Lab root required",
// "Lab parent unavailable", "Pinned BrambleDex Lab unavailable", "Unexpected BrambleDex Lab
// location", "Pinned BrambleDex executable unavailable", "Unexpected pinned executable location",
// check_brambledex_lab_build()'s.
Result<nlohmann::ordered_json> inspect_brambledex_lab_candidate(
    const std::filesystem::path& resource_dir, const LabChecks& checks);

// The pinned BrambleDex manifest checked against the file at `executable`; answers the
// LabCandidateStatus JSON ("candidate_id", "stable_default", "build_version", "binary_sha256",
// "sm", "status", "binary_verified", "ready_to_launch", "approved_for_activation",
// "remaining_gates"). Errors: the manifest checks' texts.
Result<nlohmann::ordered_json> check_brambledex_lab_build(const std::filesystem::path& executable,
                                                          const LabChecks& checks);

}  // namespace vellumo::catalog
