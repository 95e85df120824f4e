/*
 * Turns manifest JSON into a checked record and proves that a file on disk is the build this
 * record names. Text passes the strict record reader and then the field rules before the parser
 * hands it out. The preflight chains the steps in a fixed order (Lab root, manifest, executable
 * path, digest), and the first failure ends it with that step's error. Nothing is remembered
 * between calls, so each check opens and hashes the file again.
 */
#include "catalog/lab/runtime_artifact.h"

#include <algorithm>
#include <array>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/hashing.h"
#include "base/json_write.h"
#include "base/named_record.h"
#include "base/utf8.h"
#include "catalog/host_conventions.h"
#include "catalog/lab/lab_paths.h"
#include "core/ascii_case.h"
#include "core/settings/path_text.h"

namespace vellumo::catalog {

namespace {

namespace fs = std::filesystem;

// A key's position here is the index decode_manifest() passes to field(). The array form of a
// manifest has no names to go by, so a key moved here has to move there too.
constexpr std::array<std::string_view, 6> kManifestKeys = {"schema", "id",      "build_version",
                                                           "sha256", "backend", "sm"};
const RecordForm kManifestForm{.name = "struct ArtifactManifest",
                               .max_values = kManifestKeys.size(),
                               .min_values = kManifestKeys.size(),
                               .known_keys = kManifestKeys};

// The hash is read in blocks of this size, one buffer for the whole file.
constexpr std::size_t kHashBlock = 1 << 20;

Result<ArtifactManifest> decode_manifest(const nlohmann::json& value) {
  return read_record(value, [](RecordReader& r) {
    return ArtifactManifest{.schema = r.field<std::uint32_t>("schema", 0),
                            .id = r.field<std::string>("id", 1),
                            .build_version = r.field<std::string>("build_version", 2),
                            .sha256 = r.field<std::string>("sha256", 3),
                            .backend = r.field<std::string>("backend", 4),
                            .sm = r.field<std::uint32_t>("sm", 5)};
  });
}

bool is_ascii_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool is_hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The id becomes part of a folder name in resolve_candidate_runtime(). Dots and separators are
// therefore refused: "../x" fails at its first character and can't add a path step.
bool valid_id(std::string_view id) {
  return !id.empty() &&
         std::ranges::all_of(id, [](char c) { return is_ascii_alnum(c) || c == '-' || c == '_'; });
}

// The field rules, in field order.
bool follows_rules(const ArtifactManifest& manifest) {
  // Trimming serves only the blank test, so a version such as " v1 " passes and keeps its spaces.
  // The digest is 32 bytes at two hex digits each, hence 64.
  return manifest.schema == 1 && valid_id(manifest.id) &&
         !trim_unicode_whitespace(manifest.build_version).empty() && manifest.sha256.size() == 64 &&
         std::ranges::all_of(manifest.sha256, is_hex_digit) && manifest.backend == "CUDA" &&
         manifest.sm != 0;
}

std::string ascii_lowercase(std::string text) {
  std::ranges::transform(text, text.begin(), core::ascii_lower);
  return text;
}

// The lower-case hex SHA-256 of the rest of `file`.
Result<std::string> sha256_of(platform::ReadOnlyFile& file) {
  Sha256Stream hash;
  std::vector<char> block(kHashBlock);
  for (;;) {
    auto read = file.read(block);
    if (!read) {
      return fail(read.error());
    }
    // A read of zero bytes marks the end of the file. An empty file gets here on the first pass
    // and yields the digest of no data.
    if (*read == 0) {
      return to_hex(hash.finish());
    }
    // Only the bytes just read are hashed. After a short read the rest of the buffer still holds
    // older data, which would change the digest.
    hash.update(std::string_view(block.data(), *read));
  }
}

}  // namespace

// GCC 12 at -O2 reports false array-bounds and overread warnings on moving the record's strings
// out of the reader's answer once the rules have pinned the digest's length (the move copies
// within the strings' own buffers).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
#pragma GCC diagnostic ignored "-Wstringop-overread"
Result<ArtifactManifest> parse_artifact_manifest(std::string_view text) {
  auto manifest = parse_named_record(text, kManifestForm, decode_manifest);
  // The rules run only on a record that was decoded; a reader error skips them and is returned
  // with its own text.
  if (manifest && !follows_rules(*manifest)) {
    return fail("invalid artifact manifest");
  }
  return manifest;
}
#pragma GCC diagnostic pop

std::string artifact_manifest_text(const ArtifactManifest& manifest) {
  // The ordered type keeps the keys as inserted, in field order; plain nlohmann::json would sort
  // them by name.
  nlohmann::ordered_json json;
  json["schema"] = manifest.schema;
  json["id"] = manifest.id;
  json["build_version"] = manifest.build_version;
  json["sha256"] = manifest.sha256;
  json["backend"] = manifest.backend;
  json["sm"] = manifest.sm;
  return to_compact(json);
}

Result<platform::ReadOnlyFile> open_verified_runtime_binary(const ArtifactManifest& manifest,
                                                            const fs::path& path) {
  auto file = platform::ReadOnlyFile::open(path);
  if (!file) {
    return fail(file.error());
  }
  auto regular = file->is_regular_file();
  if (!regular) {
    return fail(regular.error());
  }
  // The type is asked of the open handle, before any read, so the answer concerns the same file
  // that is hashed below.
  if (!*regular) {
    return fail("runtime executable is not a regular file");
  }
  auto digest = sha256_of(*file);
  if (!digest) {
    return fail(digest.error());
  }
  if (!core::equals_ignoring_ascii_case(*digest, manifest.sha256)) {
    return fail("binary SHA256 mismatch for runtime " + manifest.id);
  }
  return std::move(*file);
}

Result<void> verify_runtime_binary(const ArtifactManifest& manifest, const fs::path& path) {
  auto file = open_verified_runtime_binary(manifest, path);
  if (!file) {
    return fail(file.error());
  }
  return {};
}

Result<fs::path> resolve_candidate_runtime(const ArtifactManifest& manifest,
                                           const fs::path& lab_root) {
  auto runtimes = canonical_path(lab_root / "runtimes");
  if (!runtimes) {
    return runtimes;
  }
  // Lower-casing gives one folder name for both spellings of a digest: id "a" with "AB..." and
  // with "ab..." both lead to "a-ab...".
  const std::string folder = manifest.id + "-" + ascii_lowercase(manifest.sha256);
  auto executable =
      canonical_path(lab_root / "runtimes" / folder / executable_file_name("llama-server"));
  if (!executable) {
    return executable;
  }
  // Both paths are canonical, so a link under the runtimes folder that leads elsewhere is judged
  // by its target and fails here, before anything is hashed.
  if (!lies_inside(*runtimes, *executable) || !is_regular_file_path(*executable)) {
    return fail("candidate escaped runtime root or is not a file");
  }
  if (auto verified = verify_runtime_binary(manifest, *executable); !verified) {
    return fail(verified.error());
  }
  return executable;
}

Result<std::string> preflight_runtime_candidate(std::string_view manifest_json) {
  const auto setting = lab_root_setting();
  if (!setting) {
    return fail("Lab root is not configured; verification blocked");
  }
  auto root = canonical_path(*setting);
  if (!root) {
    return fail(root.error());
  }
  if (!is_isolated_lab_root(*root)) {
    return fail("Native preflight is restricted to the isolated Lab");
  }
  auto manifest = parse_artifact_manifest(manifest_json);
  if (!manifest) {
    return fail(manifest.error());
  }
  auto executable = resolve_candidate_runtime(*manifest, *root);
  if (!executable) {
    return fail(executable.error());
  }
  // make_preferred() rewrites the path in place with the platform's separators, which is why
  // `executable` isn't const.
  return "Native SHA256 verified: " + manifest->id + " (" +
         core::path_to_utf8_lossy(executable->make_preferred()) + "). No runtime was launched.";
}

}  // namespace vellumo::catalog
