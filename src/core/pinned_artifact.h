#pragma once
// An entry of a pinned artifact list (the embedded artifact manifest of the Moktal candidate):
// one file and its exact length.
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "base/error.h"

namespace vellumo::core {

// JSON keys in this order: "file", "bytes".
struct PinnedArtifact {
  std::string file;
  std::uint64_t bytes = 0;

  bool operator==(const PinnedArtifact&) const = default;
};

nlohmann::ordered_json pinned_artifact_json(const PinnedArtifact& artifact);

// Reads one entry. Errors: "missing filename" (no "file", or one that is not a non-empty
// string), "missing artifact length" (no "bytes", or one that is not an unsigned 64-bit
// integer). Other keys are ignored.
Result<PinnedArtifact> read_pinned_artifact(const nlohmann::json& entry);

}  // namespace vellumo::core
