/*
 * Checks two pinned Lab builds and describes them without starting a server. For v1.1.0, control
 * goes from the Lab root to the executable, its digest and a --help run of the hashed file; the
 * help text then goes to verify_v110_candidate_binary(), which proves place and digest again for
 * itself and derives the launch arguments. The BrambleDex build is sought under the given resource
 * folder first and beside the Lab root second, and is hashed but not run. Both manifests are made
 * from pinned values and pass through the ordinary manifest parser.
 */
#include "catalog/lab/runtime_v110_lab_preview.h"

#include <system_error>

#include "base/utf8.h"
#include "catalog/host_conventions.h"
#include "catalog/lab/lab_launch_args.h"
#include "catalog/lab/lab_paths.h"
#include "core/settings/path_text.h"
#include "platform/process/process.h"

namespace vellumo::catalog {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kBrambleDexLabFolder = "BrambleDex-Lab-v0.2.20-bramble.12";
// The most --help output that is accepted, stdout and stderr together.
constexpr std::size_t kHelpOutputLimit = std::size_t{1} << 20;

// Nothing is validated here, the digest included; the two pinned_*_manifest() functions do that by
// sending the record through the parser.
ArtifactManifest pinned_cuda_sm60(std::string_view id, std::string_view version,
                                  std::string_view sha256) {
  return ArtifactManifest{.schema = 1,
                          .id = std::string(id),
                          .build_version = std::string(version),
                          .sha256 = std::string(sha256),
                          .backend = "CUDA",
                          .sm = 60};
}

// "<lab root>/llama.cpp-v1.1.0-sm60-build/bin/Release/<llama-server>".
fs::path pinned_v110_executable(const fs::path& lab_root) {
  return lab_root / "llama.cpp-v1.1.0-sm60-build" / "bin" / "Release" /
         executable_file_name("llama-server");
}

// "<build>/build-sm60-v2/Release/<dexarn-bramble>".
fs::path brambledex_executable_in(const fs::path& build) {
  return build / "build-sm60-v2" / "Release" / executable_file_name("dexarn-bramble");
}

// Whether anything's metadata can be read at `path` (links followed).
bool anything_at(const fs::path& path) {
  // The error_code overload doesn't throw on a file system error but answers false, so a bundled
  // path that can't be examined counts as absent and the look-up moves on to the Lab.
  std::error_code ec;
  return fs::exists(path, ec);
}

// Runs "<executable> --help" from the open `file` that was hashed and answers its text: stdout,
// a line feed, stderr (each decoded lossily).
Result<std::string> run_help(const fs::path& executable, const platform::ReadOnlyFile& file,
                             const LabChecks& checks) {
  platform::ProcessSpec spec{.program = executable, .args = {"--help"}};
  // The handle is borrowed from `file`, which the caller must keep open until the run is over. The
  // path above still names the program.
  spec.program_file = file.handle();
  // One byte more than the limit is allowed through, so that output cut at the cap can be told
  // from output of exactly 1 MiB.
  auto output =
      platform::run_hidden_command(std::move(spec), checks.help_run, kHelpOutputLimit + 1);
  if (!output) {
    return fail("Pinned Lab help unavailable: " + output.error().text);
  }
  if (output->timed_out) {
    return fail("Pinned Lab help unavailable: timed out");
  }
  if (output->stdout_bytes.size() + output->stderr_bytes.size() > kHelpOutputLimit) {
    return fail("Lab CLI help output too large");
  }
  // The line feed keeps the last line of stdout from running into the first line of stderr when
  // stdout doesn't end in one.
  return lossy_utf8(output->stdout_bytes) + "\n" + lossy_utf8(output->stderr_bytes);
}

// The BrambleDex Lab build beside the Lab root, its place proven.
Result<fs::path> brambledex_lab_executable() {
  const auto setting = lab_root_setting();
  if (!setting) {
    return fail("Lab root not configured; preview unavailable");
  }
  auto root = canonical_path(*setting);
  if (!root) {
    return fail("Lab root unavailable");
  }
  if (!is_isolated_lab_root(*root)) {
    return fail("Isolated Vellumo Lab root required");
  }
  // A file system root is its own parent: "/" has the parent path "/". The first test alone would
  // let it pass, so the second compares the two.
  if (!root->has_parent_path() || root->parent_path() == *root) {
    return fail("Lab parent unavailable");
  }
  const fs::path parent = root->parent_path();
  auto build = canonical_path(parent / kBrambleDexLabFolder);
  if (!build) {
    return fail("Pinned BrambleDex Lab unavailable");
  }
  // `parent` comes from a canonical path, so it can be compared directly. If the folder name is a
  // link, the canonical form shows the target's parent or name, and a build kept elsewhere is
  // refused.
  if (build->parent_path() != parent || build->filename() != fs::path(kBrambleDexLabFolder)) {
    return fail("Unexpected BrambleDex Lab location");
  }
  auto executable = canonical_path(brambledex_executable_in(*build));
  if (!executable) {
    return fail("Pinned BrambleDex executable unavailable");
  }
  // The same idea one level down: a link at "build-sm60-v2", "Release" or the file itself makes
  // the canonical path differ from the one put together here.
  if (*executable != brambledex_executable_in(*build)) {
    return fail("Unexpected pinned executable location");
  }
  return executable;
}

}  // namespace

nlohmann::ordered_json lab_candidate_inspection_json(const LabCandidateInspection& inspection) {
  nlohmann::ordered_json json;
  json["candidate_id"] = inspection.candidate_id;
  json["status"] = inspection.status;
  json["build_version"] = inspection.build_version;
  json["binary_sha256"] = inspection.binary_sha256;
  json["cli_args"] = inspection.cli_args;
  json["ready_to_launch"] = inspection.ready_to_launch;
  json["approved_for_activation"] = inspection.approved_for_activation;
  return json;
}

Result<ArtifactManifest> pinned_v110_manifest(std::string_view sha256) {
  // Writing the record out and reading it back applies the same field rules as to a manifest from
  // outside. A digest of 63 digits, for example, fails here with "invalid artifact manifest",
  // before any file is opened.
  return parse_artifact_manifest(
      artifact_manifest_text(pinned_cuda_sm60(kV110CandidateId, "v1.1.0", sha256)));
}

Result<ArtifactManifest> pinned_brambledex_manifest(std::string_view sha256) {
  return parse_artifact_manifest(artifact_manifest_text(
      pinned_cuda_sm60(kBrambleDexCandidateId, "v0.2.20-bramble.12", sha256)));
}

Result<LabCandidateInspection> inspect_v110_lab_candidate(const LabChecks& checks) {
  const auto setting = lab_root_setting();
  if (!setting) {
    return fail("Lab root is not configured; preview blocked");
  }
  auto root = canonical_path(*setting);
  if (!root) {
    return fail(root.error());
  }
  if (!is_isolated_lab_root(*root)) {
    return fail("Production or non-Lab root refused");
  }
  auto executable = canonical_path(pinned_v110_executable(*root));
  if (!executable) {
    return fail(executable.error());
  }
  auto manifest = pinned_v110_manifest(checks.digests.llama_v110);
  if (!manifest) {
    return fail(manifest.error());
  }
  // The digest is proven before the file ever runs, and the run starts the file hashed.
  auto file = open_verified_runtime_binary(*manifest, *executable);
  if (!file) {
    return fail(file.error());
  }
  // `file` stays alive in this scope through the whole run, as run_help() needs its handle.
  auto help = run_help(*executable, *file, checks);
  if (!help) {
    return fail(help.error());
  }
  return verify_v110_candidate_binary(*root, *executable, *manifest, *help);
}

Result<LabCandidateInspection> verify_v110_candidate_binary(const fs::path& lab_root,
                                                            const fs::path& executable,
                                                            const ArtifactManifest& manifest,
                                                            std::string_view help) {
  // The function takes its root, path and manifest from the caller and relies on no earlier check,
  // so it proves each of them again even when inspect_v110_lab_candidate() has just done so.
  auto root = canonical_path(lab_root);
  if (!root) {
    return fail("Lab root inaccessible: " + root.error());
  }
  if (!is_isolated_lab_root(*root)) {
    return fail("Native preview requires the isolated Vellumo Lab root");
  }
  // The parser accepts any id that is well formed and any sm but 0. This narrows it to the one
  // pinned target: a valid manifest with sm 75 stops here.
  if (manifest.id != kV110CandidateId || manifest.backend != "CUDA" || manifest.sm != 60) {
    return fail("Unexpected v1.1.0 candidate identity or GPU target");
  }
  auto expected = canonical_path(pinned_v110_executable(*root));
  if (!expected) {
    return fail("Pinned Lab binary inaccessible: " + expected.error());
  }
  auto given = canonical_path(executable);
  if (!given) {
    return fail(given.error());
  }
  // Both sides are canonical, so another spelling of the path, or a link to the pinned file, still
  // compares equal, while a copy of the file in a different folder doesn't.
  if (*given != *expected || !is_regular_file_path(*given)) {
    return fail("Candidate is outside the exact pinned Lab build");
  }
  // The file is opened and hashed anew by its path, so an inspection that gets this far reads the
  // binary in full twice.
  if (auto verified = verify_runtime_binary(manifest, *given); !verified) {
    return fail(verified.error());
  }
  // The help text decides the outcome here too: if no arguments can be built from it, the
  // candidate is refused although its digest matched.
  auto args = build_v110_launch_args(help, kLabInspectionLaunch);
  if (!args) {
    return fail(args.error());
  }
  // ready_to_launch and approved_for_activation aren't set here and keep the defaults of their
  // type.
  return LabCandidateInspection{.candidate_id = manifest.id,
                                .status = "verified_preview",
                                .build_version = manifest.build_version,
                                .binary_sha256 = manifest.sha256,
                                .cli_args = std::move(*args)};
}

Result<nlohmann::ordered_json> inspect_brambledex_lab_candidate(const fs::path& resource_dir,
                                                                const LabChecks& checks) {
  const fs::path bundled = brambledex_executable_in(resource_dir / "brambledex" / "runtime");
  // Anything found at the bundled path settles the choice. If it then fails the digest check, that
  // error is the answer and the Lab build isn't tried in its place.
  if (anything_at(bundled)) {
    return check_brambledex_lab_build(bundled, checks);
  }
  auto executable = brambledex_lab_executable();
  if (!executable) {
    return fail(executable.error());
  }
  return check_brambledex_lab_build(*executable, checks);
}

Result<nlohmann::ordered_json> check_brambledex_lab_build(const fs::path& executable,
                                                          const LabChecks& checks) {
  auto manifest = pinned_brambledex_manifest(checks.digests.brambledex);
  if (!manifest) {
    return fail(manifest.error());
  }
  if (auto verified = verify_runtime_binary(*manifest, executable); !verified) {
    return fail(verified.error());
  }
  // The id, version, digest and sm come from the pinned manifest and aren't asked of the
  // executable; the matching digest is what ties them to the file.
  nlohmann::ordered_json json;
  json["candidate_id"] = manifest->id;
  json["stable_default"] = "llama.cpp";
  json["build_version"] = manifest->build_version;
  json["binary_sha256"] = manifest->sha256;
  json["sm"] = manifest->sm;
  json["status"] = "verified_preview";
  json["binary_verified"] = true;
  // Both flags are fixed at false, since a matching digest proves only which file this is. The
  // gates listed below are still open after a successful check.
  json["ready_to_launch"] = false;
  json["approved_for_activation"] = false;
  json["remaining_gates"] = {"Real GPU HTTP and tool-call canary",
                             "64K SSD recovery and profile calibration",
                             "DSH/OpenCode compatibility and production routing"};
  return json;
}

}  // namespace vellumo::catalog
