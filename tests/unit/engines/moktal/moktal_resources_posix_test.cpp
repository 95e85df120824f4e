// The Moktal resource probe and inspection on this machine: the free space of real folders, and
// the GPU rows of the stand-in nvidia-smi on PATH.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engines/moktal/moktal_inspections.h"
#include "engines/moktal/moktal_resources_probe.h"
#include "fakes/fake_nvidia_smi.h"
#include "support/async_command_harness.h"
#include "support/file_text.h"
#include "support/temp_app_data.h"

namespace vellumo::engines {
namespace {

// Checks the resource probe both directly and through the inspection command, using a scripted
// nvidia-smi, so no GPU is needed. Each test scripts the tool's "sensors" answer first, because
// the probe reads it when called. Disk and RAM figures come from the real machine, so they are
// only required to be above zero, while GPU values are fixed by the script.
constexpr const char* kTwoP100Rows =
    "GPU-a, Tesla P100-PCIE-16GB, 61, 0, 100, 16384, Not Active, Not Active, 1328, 715, "
    "125.00, 125.00, 250.00, 16284\n"
    "GPU-b, Tesla P100-PCIE-16GB, 58, 0, 100, 16384, Not Active, Not Active, 1328, 715, "
    "125.00, 125.00, 250.00, 16284\n";

class MoktalResourcesTest : public vellumo::testing::TempAppDataTest {
 protected:
  // Builds the command's coroutine over the harness state with an empty argument object and runs
  // it to its answer.
  core::CommandAnswer inspect() {
    return harness_.run(inspect_moktal_resources(harness_.state, nlohmann::json::object()));
  }

  vellumo::testing::FakeNvidiaSmi smi_;
  vellumo::testing::AsyncCommandHarness harness_;
};

TEST_F(MoktalResourcesTest, AProbeOfAFolderReadsItsFreeSpaceAndTheGpuRows) {
  smi_.script("sensors", {.output = kTwoP100Rows});

  const auto resources = probe_moktal_resources(root());

  ASSERT_TRUE(resources.free_disk_bytes);
  EXPECT_GT(*resources.free_disk_bytes, 0u);
  EXPECT_GT(resources.hardware.ram_available_bytes, 0u);
  ASSERT_EQ(resources.gpus.size(), 2u);
  EXPECT_EQ(resources.gpus[1].uuid, "GPU-b");
}

TEST_F(MoktalResourcesTest, AProbeOfAMissingFolderKnowsNoFreeSpaceAndNoNvme) {
  // A failing tool leaves the GPU list empty; the probe still returns its other readings instead
  // of an error.
  smi_.script("sensors", {.exit_code = 1});

  const auto resources = probe_moktal_resources(root() / "missing");

  EXPECT_FALSE(resources.free_disk_bytes);
  EXPECT_FALSE(resources.nvme);
  EXPECT_TRUE(resources.gpus.empty());
}

TEST_F(MoktalResourcesTest, TwoTeslaP100sSelectNoGpu) {
  smi_.script("sensors", {.output = kTwoP100Rows});
  // Written before the inspection runs, so that it finds a models folder that exists.
  // generic_string gives forward slashes, which need no escaping inside the JSON string.
  vellumo::testing::write_text(local_app_data() / "Vellumo" / "engine-install.json",
                               R"({"moktalModelsRoot":")" + root().generic_string() + R"("})");

  const auto answer = inspect();

  ASSERT_TRUE(answer) << answer.error();
  std::vector<std::string> keys;
  for (const auto& [key, value] : answer->items()) keys.push_back(key);
  // Comparing a vector pins the order of the keys as well as their names.
  EXPECT_EQ(keys, (std::vector<std::string>{"freeRamBytes", "freeVramBytes", "temperatureC",
                                            "freeDiskBytes", "nvme", "queueIdle", "blockers",
                                            "activationAllowed", "advisoryOnly"}));
  // Both cards report memory and temperature, but two matches make the choice ambiguous, so
  // neither card's readings are used.
  EXPECT_TRUE(answer->at("freeVramBytes").is_null());
  EXPECT_TRUE(answer->at("temperatureC").is_null());
  EXPECT_GT(answer->at("freeDiskBytes").get<std::uint64_t>(), 0u);
  const auto blockers = answer->at("blockers").get<std::vector<std::string>>();
  // Blockers about RAM, disk and NVMe depend on the machine, so only those that follow from the
  // missing GPU choice and the two fixed ones are looked for.
  for (const char* blocker :
       {"telemetry_unavailable_or_stale", "selected_gpu_vram_below_pilot_floor",
        "gpu_temperature_unavailable_or_high", "model_hashes_unverified", "runtime_unverified"}) {
    EXPECT_NE(std::ranges::find(blockers, blocker), blockers.end()) << blocker;
  }
  EXPECT_EQ(answer->at("activationAllowed"), false);
  EXPECT_EQ(answer->at("advisoryOnly"), true);
}

}  // namespace
}  // namespace vellumo::engines
