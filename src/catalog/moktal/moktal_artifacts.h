#pragma once
// What of the pinned Moktal candidate is on disk: the artifacts and the runtime archive measured
// against their pinned sizes, the marker that vouches for the archive, and the blockers of a
// pilot. Nothing here downloads, hashes, unpacks or starts anything, and no report allows an
// activation. Blocking file metadata reads; any thread.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "catalog/moktal/pinned_moktal.h"

namespace vellumo::catalog {

// One measured file. JSON keys: "name", "expectedBytes", "observedBytes" (null when nothing
// measurable is there), "state" ("not_materialized", "partial", "size_matches_unverified",
// "size_mismatch").
struct ArtifactStatus {
  std::string name;
  std::uint64_t expected_bytes = 0;
  std::optional<std::uint64_t> observed_bytes;
  std::string state;

  bool operator==(const ArtifactStatus&) const = default;
};

// The answer of inspect_moktal_downloads. JSON keys: "artifacts", "runtimeArchive",
// "runtimeStagingMarker", "qualification" ("not_qualified"), "activationAllowed" (false).
struct MoktalDownloadsReport {
  std::vector<ArtifactStatus> artifacts;
  ArtifactStatus runtime_archive;
  bool runtime_staging_marker = false;
};

nlohmann::ordered_json artifact_status_json(const ArtifactStatus& status);
nlohmann::ordered_json moktal_downloads_report_json(const MoktalDownloadsReport& report);

// What the Moktal resource inspection measured; unknown values are none.
struct MoktalPilotFacts {
  std::optional<std::uint64_t> free_ram_bytes;
  std::optional<std::uint64_t> free_vram_bytes;  // of the selected GPU
  std::optional<std::uint64_t> free_disk_bytes;
  std::optional<std::uint32_t> gpu_temperature_c;
  bool telemetry_fresh = false;
  bool inference_queue_idle = false;
  bool model_hashes_verified = false;
  bool runtime_verified = false;
  bool initial_smoke_residency_met = false;
  bool nvme_confirmed = false;
};

// `directory`/`file_name` (links followed) against `expected_bytes`: nothing there, a folder or
// a broken link is "not_materialized" with no size; smaller "partial", equal
// "size_matches_unverified", larger "size_mismatch". Never fails.
ArtifactStatus measure_artifact(const std::filesystem::path& directory, std::string_view file_name,
                                std::uint64_t expected_bytes);

// measure_artifact() of each entry of the manifest's artifact list in `models_dir`. Errors (a
// broken manifest): "missing filename", "missing artifact length".
Result<std::vector<ArtifactStatus>> collect_pinned_artifacts(
    const nlohmann::json& artifacts, const std::filesystem::path& models_dir);

// The report over the embedded manifest (with `digests`): the artifacts in `models_dir`, the
// runtime archive in `runtime_dir`, and whether "archive-verified.txt" there holds exactly the
// pinned archive digest (ASCII case and surrounding white space ignored). Errors (a broken
// embedded manifest): the JSON reader's text, "invalid pinned artifact manifest",
// collect_pinned_artifacts()'s.
Result<MoktalDownloadsReport> check_pinned_artifact_manifest(
    const std::filesystem::path& models_dir, const std::filesystem::path& runtime_dir,
    const MoktalDigests& digests = kPinnedMoktalDigests);

// The blockers whose condition holds, in this order: "telemetry_unavailable_or_stale",
// "inference_queue_not_idle", "model_hashes_unverified", "runtime_unverified",
// "initial_smoke_requires_disk_residency", "nvme_unconfirmed", "free_ram_below_pilot_floor"
// (unknown or below 12 GiB), "selected_gpu_vram_below_pilot_floor" (unknown or below 12,800
// MiB), "disk_reserve_below_pilot_floor" (unknown or below 20 GiB),
// "gpu_temperature_unavailable_or_high" (unknown or 75 °C or more). Pure.
std::vector<std::string> list_moktal_pilot_blockers(const MoktalPilotFacts& facts);

// Whether `path` has an extension that is "moktal" in any ASCII case. Pure.
bool path_has_moktal_extension(const std::filesystem::path& path);

}  // namespace vellumo::catalog
