/*
 * Compares files on disk with the pinned manifest by size alone and turns measured machine facts
 * into a list of blockers. check_pinned_artifact_manifest parses the embedded manifest text, has
 * each listed artifact measured, and adds the runtime archive and its marker; the JSON functions
 * then render that report. The blocker list is separate and works only on the facts it is given.
 * There is no shared mutable state, so calls do not depend on order.
 */
#include "catalog/moktal/moktal_artifacts.h"

#include <system_error>

#include "base/json_strict.h"
#include "base/record_json.h"
#include "base/utf8.h"
#include "core/ascii_case.h"
#include "core/settings/path_text.h"
#include "core/settings/settings_io.h"

namespace vellumo::catalog {

namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;
constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
constexpr std::uint64_t kRamFloor = 12 * kGiB;
// 12,800 MiB is 12.5 GiB, or 13,421,772,800 bytes. kMiB is 64 bits wide, which keeps the product
// from overflowing.
constexpr std::uint64_t kVramFloor = 12'800 * kMiB;
constexpr std::uint64_t kDiskFloor = 20 * kGiB;
constexpr std::uint32_t kTemperatureCeilingC = 75;
// The marker is a digest with a little white space; more is not one.
constexpr std::size_t kMarkerReadLimit = 4096;

// An unknown value counts as below the floor, so a failed measurement blocks. The comparison is
// strict: exactly 12 GiB of free RAM passes.
bool below(const std::optional<std::uint64_t>& value, std::uint64_t floor) {
  return !value || *value < floor;
}

// Whether the marker in `runtime_dir` holds exactly `digest`.
bool marker_vouches_for(const fs::path& runtime_dir, std::string_view digest) {
  const auto text =
      core::read_settings_file(runtime_dir / kMoktalArchiveMarkerFile, kMarkerReadLimit);
  if (!text || !is_valid_utf8(*text)) {
    return false;
  }
  const std::string_view trimmed = trim_unicode_whitespace(*text);
  // Without the length test an empty marker would equal an empty digest. 64 is the number of hex
  // digits in a SHA-256.
  return trimmed.size() == 64 && core::equals_ignoring_ascii_case(trimmed, digest);
}

}  // namespace

nlohmann::ordered_json artifact_status_json(const ArtifactStatus& status) {
  nlohmann::ordered_json json;
  json["name"] = status.name;
  json["expectedBytes"] = status.expected_bytes;
  json["observedBytes"] = nullable_json(status.observed_bytes);
  json["state"] = status.state;
  return json;
}

nlohmann::ordered_json moktal_downloads_report_json(const MoktalDownloadsReport& report) {
  nlohmann::ordered_json artifacts = nlohmann::ordered_json::array();
  for (const ArtifactStatus& artifact : report.artifacts) {
    artifacts.push_back(artifact_status_json(artifact));
  }
  nlohmann::ordered_json json;
  json["artifacts"] = std::move(artifacts);
  json["runtimeArchive"] = artifact_status_json(report.runtime_archive);
  json["runtimeStagingMarker"] = report.runtime_staging_marker;
  json["qualification"] = kMoktalQualification;
  // A constant, not a field of the report, so matching sizes and a valid marker still do not
  // permit activation.
  json["activationAllowed"] = false;
  return json;
}

ArtifactStatus measure_artifact(const fs::path& directory, std::string_view file_name,
                                std::uint64_t expected_bytes) {
  ArtifactStatus status{.name = std::string(file_name), .expected_bytes = expected_bytes};
  std::error_code ec;
  const fs::path path = directory / core::path_from_utf8(file_name);
  const fs::file_status entry = fs::status(path, ec);
  // file_size is asked only for a regular file. It writes to the same ec, so a file that
  // disappears between the two calls is caught by the next test instead of being reported with a
  // meaningless size.
  const std::uintmax_t size = ec || !fs::is_regular_file(entry) ? 0 : fs::file_size(path, ec);
  if (ec || !fs::is_regular_file(entry)) {
    status.state = "not_materialized";
    return status;
  }
  status.observed_bytes = size;
  // With 100 bytes expected, 40 is "partial", 100 is "size_matches_unverified" and 101 is
  // "size_mismatch". Even an equal size stays unverified because the content is never read.
  status.state = size < expected_bytes    ? "partial"
                 : size == expected_bytes ? "size_matches_unverified"
                                          : "size_mismatch";
  return status;
}

Result<std::vector<ArtifactStatus>> collect_pinned_artifacts(const nlohmann::json& artifacts,
                                                             const fs::path& models_dir) {
  std::vector<ArtifactStatus> measured;
  for (const nlohmann::json& entry : artifacts) {
    // The key is tested before it is read because operator[] on a const JSON object requires it to
    // exist. A success here also proves that the entry is an object, which the length lookup below
    // relies on.
    const auto file = entry.is_object() && entry.contains("file")
                          ? json_as<std::string>(entry["file"])
                          : Result<std::string>(fail("absent"));
    if (!file) {
      return fail("missing filename");
    }
    const auto bytes = entry.contains("bytes") ? json_as<std::uint64_t>(entry["bytes"])
                                               : Result<std::uint64_t>(fail("absent"));
    if (!bytes) {
      return fail("missing artifact length");
    }
    // A file missing from disk is still added, with its own state; only a malformed entry ends the
    // loop with an error.
    measured.push_back(measure_artifact(models_dir, *file, *bytes));
  }
  return measured;
}

Result<MoktalDownloadsReport> check_pinned_artifact_manifest(const fs::path& models_dir,
                                                             const fs::path& runtime_dir,
                                                             const MoktalDigests& digests) {
  auto manifest = parse_strict(pinned_moktal_manifest_text(digests));
  if (!manifest) {
    return fail(manifest.error());
  }
  const nlohmann::json candidate = manifest->value("candidate", nlohmann::json());
  // value() throws on anything but an object, hence the guard. A missing candidate or list becomes
  // null and fails the array test below.
  const nlohmann::json list =
      candidate.is_object() ? candidate.value("artifacts", nlohmann::json()) : nlohmann::json();
  if (!list.is_array()) {
    return fail("invalid pinned artifact manifest");
  }
  auto artifacts = collect_pinned_artifacts(list, models_dir);
  if (!artifacts) {
    return fail(artifacts.error());
  }
  return MoktalDownloadsReport{
      .artifacts = std::move(*artifacts),
      .runtime_archive =
          measure_artifact(runtime_dir, kMoktalRuntimeArchiveFile, kMoktalRuntimeArchiveBytes),
      .runtime_staging_marker = marker_vouches_for(runtime_dir, digests.runtime_archive)};
}

std::vector<std::string> list_moktal_pilot_blockers(const MoktalPilotFacts& facts) {
  // Each flag is true when the blocker applies, so the good facts are negated. Default-built facts
  // therefore give all ten blockers.
  const std::pair<bool, const char*> blockers[] = {
      {!facts.telemetry_fresh, "telemetry_unavailable_or_stale"},
      {!facts.inference_queue_idle, "inference_queue_not_idle"},
      {!facts.model_hashes_verified, "model_hashes_unverified"},
      {!facts.runtime_verified, "runtime_unverified"},
      {!facts.initial_smoke_residency_met, "initial_smoke_requires_disk_residency"},
      {!facts.nvme_confirmed, "nvme_unconfirmed"},
      {below(facts.free_ram_bytes, kRamFloor), "free_ram_below_pilot_floor"},
      {below(facts.free_vram_bytes, kVramFloor), "selected_gpu_vram_below_pilot_floor"},
      {below(facts.free_disk_bytes, kDiskFloor), "disk_reserve_below_pilot_floor"},
      {!facts.gpu_temperature_c || *facts.gpu_temperature_c >= kTemperatureCeilingC,
       "gpu_temperature_unavailable_or_high"},
  };
  std::vector<std::string> holding;
  for (const auto& [holds, name] : blockers) {
    if (holds) {
      holding.emplace_back(name);
    }
  }
  return holding;
}

// Looks only at the name. "a.MOKTAL" matches, "a.moktal.part" does not, and neither does a file
// named just ".moktal", which has no extension in std::filesystem.
bool path_has_moktal_extension(const fs::path& path) {
  return core::equals_ignoring_ascii_case(core::path_to_utf8_lossy(path.extension()), ".moktal");
}

}  // namespace vellumo::catalog
