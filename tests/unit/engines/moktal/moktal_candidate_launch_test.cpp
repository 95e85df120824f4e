// The Moktal candidate's command line at the context where its experts move to host memory, and
// the artifact check against candidate files of sizes around the pinned one.
#include "engines/moktal/moktal_candidate_artifacts.h"
#include "engines/moktal/moktal_launch.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "catalog/moktal/moktal_artifacts.h"
#include "support/file_text.h"
#include "support/temp_app_data.h"

namespace vellumo::engines {
namespace {

namespace fs = std::filesystem;

// Pins the argument list by its length and positions on both sides of the context limit, then the
// streams of the process spec built for the engine. The artifact tests take the expected size from
// the pinned manifest and resize one file around it in a temporary folder.
TEST(MoktalLaunchTest, ContextsAbove65536KeepTheExpertsInHostMemory) {
  // 65536 is the last context that keeps the experts on the device; 65537 already moves them and
  // adds two arguments, 21 becoming 23.
  EXPECT_EQ(moktal_arguments("/m.moktal", 11437, 65536).size(), 21u);
  const auto device = moktal_arguments("/m.moktal", 11437, 65536);
  EXPECT_EQ(std::vector<std::string>(device.begin() + 13, device.begin() + 15),
            (std::vector<std::string>{"--expert-residency", "device"}));
  for (const std::uint32_t context : {65537u, 131072u}) {
    const auto host = moktal_arguments("/m.moktal", 11437, context);
    ASSERT_EQ(host.size(), 23u) << context;
    // Index 14 is the value of --expert-residency, the same position that holds "device" in the
    // shorter list. The extra flag and its value go at the end, so earlier positions do not shift.
    EXPECT_EQ(host[14], "host");
    EXPECT_EQ(std::vector<std::string>(host.end() - 2, host.end()),
              (std::vector<std::string>{"--expert-host-mib", "16384"}));
  }
}

TEST(MoktalLaunchTest, TheEngineGetsNoInputAndWritesBothStreamsIntoTheOneLog) {
  const auto spec = moktal_process_spec("/staged/moktal-serve.exe", "/m.moktal", 11440, 57344,
                                        "/data/moktal-candidate.log");
  EXPECT_EQ(spec.program, fs::path("/staged/moktal-serve.exe"));
  EXPECT_EQ(spec.stdin_mode, platform::StreamMode::null);
  EXPECT_EQ(spec.stdout_mode, platform::StreamMode::file);
  EXPECT_EQ(spec.stderr_mode, platform::StreamMode::file);
  // Both streams have to name the same file, or the engine's output and errors would end up in
  // separate logs.
  EXPECT_EQ(spec.stdout_file, spec.stderr_file);
  EXPECT_TRUE(spec.env.empty());
  EXPECT_FALSE(spec.working_dir);
}

class MoktalCandidateArtifactsTest : public vellumo::testing::TempAppDataTest {
 protected:
  MoktalInstallDirs dirs() const {
    return {.models_root = root(),
            .candidate_model_dir = root() / "candidate",
            .runtime_dir = root() / "runtime"};
  }
  // Read from the manifest instead of being written out here, so the test follows the pinned size
  // when the manifest changes. The first artifact is taken as the candidate model.
  std::uint64_t pinned_bytes() const {
    return catalog::check_pinned_artifact_manifest(dirs().candidate_model_dir, dirs().runtime_dir)
        ->artifacts.front()
        .expected_bytes;
  }
};

TEST_F(MoktalCandidateArtifactsTest, OnlyACandidateFileOfExactlyThePinnedSizePasses) {
  const fs::path file = moktal_candidate_model_file(dirs());
  const std::string refusal = fmt::format(
      "Candidate artifact missing or size mismatch ({} \u00b7 expected {} bytes); "
      "download/convert it first",
      file.filename().string(), pinned_bytes());
  // The file does not exist yet; a missing file and one of the wrong size share one text, which
  // names the file without its folder.
  EXPECT_EQ(check_moktal_candidate_artifacts(dirs()).error(), refusal);
  // resize_file needs an existing file, so an empty one is created first.
  vellumo::testing::write_text(file, "");
  for (const std::uint64_t size : {pinned_bytes() - 1, pinned_bytes() + 1}) {
    fs::resize_file(file, size);
    EXPECT_EQ(check_moktal_candidate_artifacts(dirs()).error(), refusal) << size;
  }
  // The file is filled by resizing and never holds a real model, so passing shows that this check
  // compares the size and not the contents.
  fs::resize_file(file, pinned_bytes());
  EXPECT_EQ(check_moktal_candidate_artifacts(dirs()).value(), file);
}

}  // namespace
}  // namespace vellumo::engines
