// The available physical memory as the engine reads it.
#include "engine/process/available_physical_ram.h"

#include <gtest/gtest.h>

#include "platform/machine.h"

namespace vellumo::engine {
namespace {

TEST(AvailablePhysicalRam, ReportsTheOperatingSystemsAvailableMemory) {
  const auto memory = platform::physical_memory();
  ASSERT_TRUE(memory) << memory.error();
  const AvailablePhysicalRam ram = available_physical_ram();
  EXPECT_TRUE(ram.ok);
  EXPECT_GT(ram.bytes, 0u);
  EXPECT_LE(ram.bytes, memory->total_bytes);
}

}  // namespace
}  // namespace vellumo::engine
