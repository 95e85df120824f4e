/*
 * Converts a pinned artifact to JSON and back; reading checks the file name before the length, so
 * an entry lacking both reports the file name.
 */
#include "core/pinned_artifact.h"

#include "base/json_strict.h"

namespace vellumo::core {

namespace {

// The member `key` of `entry`, or null when `entry` is no object or lacks it.
nlohmann::json member_of(const nlohmann::json& entry, std::string_view key) {
  // Null stands for a missing member, so absent and mistyped values go through the same check in
  // the caller.
  if (!entry.is_object()) {
    return nullptr;
  }
  const auto found = entry.find(key);
  return found == entry.end() ? nlohmann::json() : *found;
}

}  // namespace

nlohmann::ordered_json pinned_artifact_json(const PinnedArtifact& artifact) {
  nlohmann::ordered_json json;
  // ordered_json keeps insertion order, so these assignments fix the key order.
  json["file"] = artifact.file;
  json["bytes"] = artifact.bytes;
  return json;
}

Result<PinnedArtifact> read_pinned_artifact(const nlohmann::json& entry) {
  auto file = json_as<std::string>(member_of(entry, "file"));
  if (!file || file->empty()) {
    return fail("missing filename");
  }
  auto bytes = json_as<std::uint64_t>(member_of(entry, "bytes"));
  if (!bytes) {
    return fail("missing artifact length");
  }
  return PinnedArtifact{.file = std::move(*file), .bytes = *bytes};
}

}  // namespace vellumo::core
