/*
 * Checks relations that hold across machines instead of exact figures, since memory, disk space
 * and processor counts differ from host to host.
 */
#include "platform/machine.h"

#include <gtest/gtest.h>

#include "support/temp_app_data.h"

namespace vellumo::platform {
namespace {

class MachineTest : public vellumo::testing::TempAppDataTest {};

TEST_F(MachineTest, PhysicalMemoryHasATotalAndNoMoreAvailableThanThat) {
  auto memory = physical_memory();
  ASSERT_TRUE(memory) << memory.error();
  EXPECT_GT(memory->total_bytes, 0u);
  EXPECT_GT(memory->available_bytes, 0u);
  EXPECT_LE(memory->available_bytes, memory->total_bytes);
}

TEST_F(MachineTest, DiskFreeBytesOfAFolderAndTheErrorOfAMissingOne) {
  auto free_bytes = disk_free_bytes(root());
  ASSERT_TRUE(free_bytes) << free_bytes.error();
  EXPECT_GT(*free_bytes, 0u);
  // Neither of the two added path parts is created here. The error has to contain the path, or at
  // least its first absent part.
  auto missing = disk_free_bytes(root() / "missing" / "folder");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("missing"), std::string::npos) << missing.error();
}

TEST(Machine, ProcessorCountsHaveAtLeastOneCoreAndNoMoreCoresThanProcessors) {
  const auto processors = processor_counts();
  EXPECT_GE(processors.logical, 1u);
  EXPECT_GE(processors.physical, 1u);
  // With two threads per core, 8 logical processors come with 4 cores; with one thread per core
  // the counts are equal, so equality must pass.
  EXPECT_LE(processors.physical, processors.logical);
}

}  // namespace
}  // namespace vellumo::platform
