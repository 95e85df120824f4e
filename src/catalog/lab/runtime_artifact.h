#pragma once
// Runtime artifact manifests: the description of one exact build of an inference runtime
// executable (candidate id, build version, SHA-256, GPU backend, CUDA SM target), the check of a
// file against one, and the look-up of a candidate's executable inside the isolated Lab. Nothing
// here starts a process or writes a file.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.h"
#include "platform/files/read_only_file.h"

namespace vellumo::catalog {

// JSON keys are the field names, in this order.
struct ArtifactManifest {
  std::uint32_t schema = 0;   // must be 1
  std::string id;             // ASCII letters, digits, "-" and "_"; not empty
  std::string build_version;  // not blank (kept untrimmed)
  std::string sha256;         // 64 hex digits, either case
  std::string backend;        // exactly "CUDA"
  std::uint32_t sm = 0;       // the CUDA SM target (60 for an sm60 build); not 0

  bool operator==(const ArtifactManifest&) const = default;
};

// Reads a manifest from JSON text: an object with exactly the six keys, or an array of the six
// values in field order, with schema and sm JSON integers of 32 bits and the rest strings.
// Errors: the strict reader's text (a missing, unknown or repeated key named), then "invalid
// artifact manifest" for the first field rule broken. Pure.
Result<ArtifactManifest> parse_artifact_manifest(std::string_view text);

// The manifest as the compact JSON object parse_artifact_manifest() reads. Pure.
std::string artifact_manifest_text(const ArtifactManifest& manifest);

// Opens the file at `path` (links followed) and proves that its SHA-256, read through the open
// handle in 1 MiB blocks, is the manifest's (ASCII case ignored). Answers the file still open,
// so a caller can start exactly what was hashed. Errors: the system's text (open, attributes,
// read), "runtime executable is not a regular file", "binary SHA256 mismatch for runtime <id>".
// Blocking; any thread but the window's.
Result<platform::ReadOnlyFile> open_verified_runtime_binary(const ArtifactManifest& manifest,
                                                            const std::filesystem::path& path);

// open_verified_runtime_binary() without keeping the file open.
Result<void> verify_runtime_binary(const ArtifactManifest& manifest,
                                   const std::filesystem::path& path);

// The canonical path of "<lab_root>/runtimes/<id>-<sha256 lower-cased>/<llama-server>" once it
// is proven to lie inside the canonical runtimes folder, to be a regular file and to match the
// manifest. REQUIRES: `lab_root` is canonical. Errors: the system's text (canonical forms),
// "candidate escaped runtime root or is not a file", verify_runtime_binary()'s. Blocking.
Result<std::filesystem::path> resolve_candidate_runtime(const ArtifactManifest& manifest,
                                                        const std::filesystem::path& lab_root);

// The body of verify_runtime_candidate: the Lab root is checked before the manifest is read.
// Answers "Native SHA256 verified: <id> (<path>). No runtime was launched.". Errors: "Lab root
// is not configured; verification blocked", the system's text, "Native preflight is restricted
// to the isolated Lab", parse_artifact_manifest()'s, resolve_candidate_runtime()'s. Blocking.
Result<std::string> preflight_runtime_candidate(std::string_view manifest_json);

}  // namespace vellumo::catalog
