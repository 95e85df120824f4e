// The boot power limit on POSIX, which has no start-up task or consent prompt.
#include "gpu/boot_power_limit.h"

#include <gtest/gtest.h>

namespace vellumo::gpu {
namespace {

TEST(BootPowerLimitPosixTest, TheTaskChecksItsArgumentsAndIsNotSupported) {
  const auto valid =
      configure_p100_boot_power_task(125, false, "GPU-1a2b3c4d-0000-4f4f-abcd-0123456789ab");
  const auto invalid = configure_p100_boot_power_task(125, false, "GPU-x");

  ASSERT_FALSE(valid);
  EXPECT_EQ(valid.error(), "Startup power restore is not supported on this system.");
  ASSERT_FALSE(invalid);
  EXPECT_EQ(invalid.error(), "Pinned P100 GPU UUID is not valid");
}

}  // namespace
}  // namespace vellumo::gpu
