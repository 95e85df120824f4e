// The pinned Moktal candidate measured on disk: sizes of sparse files, the archive marker, the
// report's fixed answers, the pilot blockers and the extension test.
#include "catalog/moktal/moktal_artifacts.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/file_text.h"
#include "support/temp_app_data.h"

namespace vellumo::catalog {
namespace {

namespace fs = std::filesystem;

// Four runs of 0 to f make 64 lowercase hex digits, the length of a SHA-256 text. The marker test
// relies on the lowercase letters here to show that an uppercase copy also counts.
constexpr const char* kDigest = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
constexpr MoktalDigests kTestDigests{.artifact = kDigest, .runtime_archive = kDigest};

// The path helpers only build names and create nothing, so a test that calls neither archive_of
// nor create_directories measures folders it has not filled.
class MoktalArtifactsTest : public testing::TempAppDataTest {
 protected:
  fs::path models() const { return root() / "models"; }
  fs::path runtime() const { return root() / "runtime"; }

  // A sparse file of `bytes` named as the pinned archive.
  void archive_of(std::uintmax_t bytes) {
    fs::create_directories(runtime());
    const fs::path path = runtime() / std::string(kMoktalRuntimeArchiveFile);
    // resize_file works on an existing file, so an empty one is written first. The resize then
    // sets the length without writing the bytes, which keeps a test of about 1 GB quick where the
    // file system stores holes.
    testing::write_text(path, "");
    fs::resize_file(path, bytes);
  }

  MoktalDownloadsReport report() {
    auto checked = check_pinned_artifact_manifest(models(), runtime(), kTestDigests);
    // ASSERT_ macros return void and cannot be used in a function that returns a value. A failed
    // check is therefore recorded with EXPECT_TRUE, and value_or hands back a default report so
    // that the caller can go on.
    EXPECT_TRUE(checked) << checked.error();
    return checked.value_or(MoktalDownloadsReport{});
  }
};

TEST_F(MoktalArtifactsTest, NothingThereIsNotMaterialized) {
  const MoktalDownloadsReport missing = report();

  // The whole dumped text is compared, so key order, spelling and the null of observedBytes are
  // all pinned. Absent files give null, not 0. The adjacent raw strings join into one text, even
  // where a file name is cut in two.
  EXPECT_EQ(
      moktal_downloads_report_json(missing).dump(),
      R"({"artifacts":[{"name":"Inkling-2-Mini-Abliterated-APEX-I-MiniPlus-V2.1-moktal-v3.)"
      R"(moktal","expectedBytes":13840832768,"observedBytes":null,"state":"not_materialized"}],)"
      R"("runtimeArchive":{"name":"moktal-windows-x64-cuda12.9-sm60-61-70-75-80-86-89-)"
      R"(f65701483eda.7z.001","expectedBytes":1035032607,"observedBytes":null,)"
      R"("state":"not_materialized"},"runtimeStagingMarker":false,)"
      R"("qualification":"not_qualified","activationAllowed":false})");
}

TEST_F(MoktalArtifactsTest, ArchiveSizesGiveTheirStates) {
  // The sizes stand one byte below, exactly at and one byte above the pinned 1,035,032,607. An
  // exact match is still called unverified, because size alone says nothing about the content.
  const std::vector<std::pair<std::uintmax_t, const char*>> sizes = {
      {1'035'032'606, "partial"},
      {1'035'032'607, "size_matches_unverified"},
      {1'035'032'608, "size_mismatch"},
  };
  for (const auto& [bytes, state] : sizes) {
    SCOPED_TRACE(bytes);
    archive_of(bytes);

    const ArtifactStatus archive = report().runtime_archive;

    // The measured size is reported in each of the three states, also when it does not match.
    EXPECT_EQ(archive.observed_bytes, bytes);
    EXPECT_EQ(archive.state, state);
  }
}

TEST_F(MoktalArtifactsTest, AFolderNamedLikeTheArchiveIsNotMaterialized) {
  // The name exists on disk here but belongs to a folder, so a plain existence check would not be
  // enough to pass this test.
  fs::create_directories(runtime() / std::string(kMoktalRuntimeArchiveFile));

  EXPECT_EQ(report().runtime_archive.state, "not_materialized");
}

TEST_F(MoktalArtifactsTest, TheMarkerVouchesOnlyForThePinnedDigest) {
  // These are the digits of kDigest in capitals. The cases show that letter case and white space
  // around the digest are ignored, while the rest of the text must be that one digest: the right
  // digest written twice fails, and so do 64 other hex digits and an empty file.
  const std::string upper = "0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF";
  const std::vector<std::pair<std::string, bool>> markers = {
      {upper + "\r\n", true},
      {"  " + std::string(kDigest) + "\n", true},
      {std::string(kDigest) + "\n" + kDigest + "\n", false},
      {std::string(64, 'f'), false},
      {"", false},
  };
  // The archive keeps its full pinned size through all rounds, so only the marker text can change
  // the answer.
  archive_of(1'035'032'607);
  for (const auto& [text, vouches] : markers) {
    SCOPED_TRACE(text);
    testing::write_text(runtime() / "archive-verified.txt", text);

    const MoktalDownloadsReport checked = report();

    EXPECT_EQ(checked.runtime_staging_marker, vouches);
    // Activation stays false even in the rounds where the marker vouches for the archive.
    EXPECT_FALSE(moktal_downloads_report_json(checked)["activationAllowed"].get<bool>());
  }
}

TEST(MoktalPilotBlockers, ComeInTableOrder) {
  // Default facts trip all ten checks at once, so this one comparison pins the complete list and
  // its order.
  EXPECT_EQ(
      list_moktal_pilot_blockers({}),
      (std::vector<std::string>{
          "telemetry_unavailable_or_stale", "inference_queue_not_idle", "model_hashes_unverified",
          "runtime_unverified", "initial_smoke_requires_disk_residency", "nvme_unconfirmed",
          "free_ram_below_pilot_floor", "selected_gpu_vram_below_pilot_floor",
          "disk_reserve_below_pilot_floor", "gpu_temperature_unavailable_or_high"}));
  // Each number sits on the last passing value: 12 GiB of RAM, 12,800 MiB (12.5 GiB) of VRAM, 20
  // GiB of disk and 74 degrees. The operands are widened before the shift because 12 << 30 does
  // not fit a 32-bit int.
  MoktalPilotFacts ready{.free_ram_bytes = std::uint64_t{12} << 30,
                         .free_vram_bytes = std::uint64_t{12'800} << 20,
                         .free_disk_bytes = std::uint64_t{20} << 30,
                         .gpu_temperature_c = 74,
                         .telemetry_fresh = true,
                         .inference_queue_idle = true,
                         .model_hashes_verified = true,
                         .runtime_verified = true,
                         .initial_smoke_residency_met = true,
                         .nvme_confirmed = true};
  EXPECT_EQ(list_moktal_pilot_blockers(ready), std::vector<std::string>{}) << "floors pass";
  // One degree more and one byte less are enough to block. Temperature is changed first, yet RAM
  // is listed first, so the order does not follow the changes.
  ready.gpu_temperature_c = 75;
  ready.free_ram_bytes = (std::uint64_t{12} << 30) - 1;
  EXPECT_EQ(list_moktal_pilot_blockers(ready),
            (std::vector<std::string>{"free_ram_below_pilot_floor",
                                      "gpu_temperature_unavailable_or_high"}));
}

TEST(PathHasMoktalExtension, OnlyTheLastExtensionCounts) {
  // Letter case is ignored. In a.moktal.part the last extension is .part, and a bare moktal has no
  // dot and so no extension.
  EXPECT_TRUE(path_has_moktal_extension("/m/a.MOKTAL"));
  EXPECT_TRUE(path_has_moktal_extension("a.moktal"));
  EXPECT_FALSE(path_has_moktal_extension("a.moktal.part"));
  EXPECT_FALSE(path_has_moktal_extension("moktal"));
}

}  // namespace
}  // namespace vellumo::catalog
