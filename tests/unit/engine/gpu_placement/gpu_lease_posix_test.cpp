// The GPU lease: taken by one holder at a time, and kept by an engine child it was shared with
// until that child ends.
#include "engine/gpu_placement/gpu_lease.h"

#include <gtest/gtest.h>

#include "support/temp_app_data.h"

namespace vellumo::engine {
namespace {

// Takes, probes and drops the lease within one process, then shares it with a spawned child to
// show that it outlives the parent's own hold. Dropping the lease object is what releases it, so
// an attempt whose result is not kept gives the lease back at the end of its statement. The
// temporary data folder comes from the base class.
class GpuLeaseTest : public vellumo::testing::TempAppDataTest {};

TEST_F(GpuLeaseTest, ASecondAttemptIsBusyUntilTheHolderDropsTheLease) {
  auto first = acquire_gpu_lease();
  ASSERT_EQ(first.state, GpuLeaseState::acquired) << first.error;
  EXPECT_EQ(acquire_gpu_lease().state, GpuLeaseState::busy);

  first.lease.reset();

  EXPECT_EQ(acquire_gpu_lease().state, GpuLeaseState::acquired);
}

TEST_F(GpuLeaseTest, AProbeSeesTheLeaseWithoutTakingIt) {
  EXPECT_EQ(probe_gpu_lease(), GpuLeaseProbe::unreserved);
  auto held = acquire_gpu_lease();
  ASSERT_EQ(held.state, GpuLeaseState::acquired) << held.error;
  EXPECT_EQ(probe_gpu_lease(), GpuLeaseProbe::reserved);
  held.lease.reset();
  EXPECT_EQ(probe_gpu_lease(), GpuLeaseProbe::unreserved);
  // A probe that had kept the lease would make this attempt busy.
  EXPECT_EQ(acquire_gpu_lease().state, GpuLeaseState::acquired);
}

TEST_F(GpuLeaseTest, AChildItWasSharedWithKeepsTheLeaseUntilItEnds) {
  auto held = acquire_gpu_lease();
  ASSERT_EQ(held.state, GpuLeaseState::acquired) << held.error;
  platform::ProcessSpec engine{.program = VELLUMO_TEST_CHILD, .args = {"sleep", "600000"}};
  // Sharing changes the spec, so it has to come before the spawn that reads it.
  share_gpu_lease_with_child(held.lease, engine);
  auto child = platform::spawn_process(engine);
  ASSERT_TRUE(child) << child.error();
  // With the parent's hold gone, only the child can keep the lease busy.
  held.lease.reset();

  EXPECT_EQ(acquire_gpu_lease().state, GpuLeaseState::busy);

  ASSERT_TRUE((*child)->kill());
  // Waiting makes sure the child has ended; straight after the kill it could still hold the lease.
  ASSERT_TRUE((*child)->wait());
  EXPECT_EQ(acquire_gpu_lease().state, GpuLeaseState::acquired);
}

}  // namespace
}  // namespace vellumo::engine
