// Which disk a block device belongs to, on a sysfs tree built in a temporary folder the way
// Linux lays it out: dev/block/<major>:<minor> links into devices/.
#include "platform/block_device_posix.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/new_temp_folder.h"

namespace vellumo::platform {
namespace {

namespace fs = std::filesystem;

class BlockDeviceTest : public ::testing::Test {
 protected:
  void TearDown() override { fs::remove_all(root_); }

  // The device folder `device` (below devices/) and its dev/block link `number`.
  void add_device(const std::string& number, const std::string& device) {
    fs::create_directories(sysfs_ / "devices" / device);
    fs::create_directories(sysfs_ / "dev" / "block");
    fs::create_directory_symlink(fs::path("..") / ".." / "devices" / device,
                                 sysfs_ / "dev" / "block" / number);
  }

  const fs::path root_ = vellumo::testing::new_temp_folder("block-device");
  // Inside a folder named "nvme", which must not count: only the device path below sysfs does.
  const fs::path sysfs_ = root_ / "nvme" / "sys";
};

TEST_F(BlockDeviceTest, NvmeDisksAndTheirPartitionsAreTold) {
  add_device("259:0", "pci0000:00/0000:00:1d.0/0000:3d:00.0/nvme/nvme0/nvme0n1");
  add_device("259:1", "pci0000:00/0000:00:1d.0/0000:3d:00.0/nvme/nvme0/nvme0n1/nvme0n1p1");
  add_device("259:5", "pci0000:00/0000:00:1c.0/0000:02:00.0/nvme/ctrl1/c1n1");
  add_device("259:9", "virtual/nvme-subsystem/nvme-subsys0/nvme0c0n1");
  add_device("8:1", "pci0000:00/0000:00:17.0/ata1/host0/target0:0:0/0:0:0:0/block/sda/sda1");
  add_device("253:0", "virtual/block/dm-0");

  const struct {
    unsigned major, minor;
    bool nvme;
  } cases[] = {{259, 0, true}, {259, 1, true},  {259, 5, true}, {259, 9, true},
               {8, 1, false},  {253, 0, false}, {7, 0, false}};
  for (const auto& c : cases) {
    EXPECT_EQ(block_device_on_nvme(sysfs_, c.major, c.minor), c.nvme) << c.major << ":" << c.minor;
  }
}

TEST_F(BlockDeviceTest, AMissingSysfsKnowsNoDevice) {
  EXPECT_FALSE(block_device_on_nvme(root_ / "no-sysfs", 259, 0));
}

}  // namespace
}  // namespace vellumo::platform
