// The Moktal resource probe on this machine: the free space of real folders, and the GPU rows
// of the stand-in nvidia-smi on PATH.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engines/moktal/moktal_resources_probe.h"
#include "fakes/fake_nvidia_smi.h"
#include "support/temp_app_data.h"

namespace vellumo::engines {
namespace {

constexpr const char* kTwoP100Rows =
    "GPU-a, Tesla P100-PCIE-16GB, 61, 0, 100, 16384, Not Active, Not Active, 1328, 715, "
    "125.00, 125.00, 250.00, 16284\n"
    "GPU-b, Tesla P100-PCIE-16GB, 58, 0, 100, 16384, Not Active, Not Active, 1328, 715, "
    "125.00, 125.00, 250.00, 16284\n";

class MoktalResourcesTest : public vellumo::testing::TempAppDataTest {
 protected:
  vellumo::testing::FakeNvidiaSmi smi_;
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
  smi_.script("sensors", {.exit_code = 1});

  const auto resources = probe_moktal_resources(root() / "missing");

  EXPECT_FALSE(resources.free_disk_bytes);
  EXPECT_FALSE(resources.nvme);
  EXPECT_TRUE(resources.gpus.empty());
}

}  // namespace
}  // namespace vellumo::engines
