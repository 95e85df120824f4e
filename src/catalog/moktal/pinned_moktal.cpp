/*
 * Builds the pinned candidate's manifest as compact JSON text, with the two digests supplied by
 * the caller and the rest fixed here. The objects are nested from the inside out: artifact,
 * candidate, manifest. The ordered type keeps keys in insertion order, so equal digests give
 * identical text.
 */
#include "catalog/moktal/pinned_moktal.h"

#include <nlohmann/json.hpp>

#include "base/json_write.h"

namespace vellumo::catalog {

std::string pinned_moktal_manifest_text(const MoktalDigests& digests) {
  nlohmann::ordered_json artifact;
  artifact["repo"] = "local conversion of the abliterated Inkling 2 Mini APEX I MiniPlus V2.1";
  artifact["revision"] = "local-conversion-20261215";
  artifact["file"] = kMoktalCandidateModelFile;
  // The length that the file on disk is measured against. It does not fit in 32 bits, so the type
  // is spelled out.
  artifact["bytes"] = std::uint64_t{13'840'832'768};
  artifact["sha256"] = digests.artifact;

  nlohmann::ordered_json candidate;
  candidate["format"] = "moktal-v3";
  candidate["runtime"] = "Moktal-all";
  candidate["runtimeBuild"] = "Windows CUDA 12.9 sm60/sm75";
  candidate["qualification"] =
      "shadow-qualified on the P100 (sm60): resident load, short-context smoke and 57,344-token "
      "long-context replay measured; not qualified for production routing";
  // The explicit array() keeps a single artifact wrapped in a list; the manifest check refuses
  // anything that is not an array.
  candidate["artifacts"] = nlohmann::ordered_json::array({artifact});

  nlohmann::ordered_json manifest;
  manifest["target"] = kMoktalCandidateModelId;
  manifest["status"] = "shadow_qualified_p100";
  manifest["targetVellumoVersion"] = "0.7.0";
  manifest["runtimeRelease"] = "2026-12-15.1";
  manifest["runtimeArchiveSha256"] = digests.runtime_archive;
  manifest["currentModelFallback"] = "retain-current";
  manifest["candidate"] = std::move(candidate);
  // Pairs that start with a string become a JSON object, while the plain strings of "gates" below
  // become an array.
  manifest["rejectedCandidate"] = {
      {"repo", "upstream GGUF conversion of the same model"},
      {"reason", "tool-call replay diverged from the reference outputs"}};
  manifest["gates"] = {"artifact size matches the pin",
                       "artifact SHA-256 matches the pin",
                       "runtime archive SHA-256 matches the pin",
                       "telemetry fresh",
                       "inference queue idle",
                       "initial smoke with the model resident on disk",
                       "NVMe storage confirmed",
                       "RAM, VRAM, disk and temperature above the pilot floors"};
  return to_compact(manifest);
}

}  // namespace vellumo::catalog
