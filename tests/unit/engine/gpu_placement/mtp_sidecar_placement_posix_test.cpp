// The MTP sidecar of a pinned model on the GTX 1650 beside the P100: the cool pick from the
// stand-in nvidia-smi, the GPU lease it takes, and the CPU fallback when the lease is taken.
#include "engine/gpu_placement/mtp_sidecar_placement.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/gpu_placement/gpu_lease.h"
#include "fakes/fake_nvidia_smi.h"
#include "unit/engine/engine_host_fixture.h"
#include "unit/engine/plan/plan_machines.h"

namespace vellumo::engine {
namespace {

// Runs place_mtp_sidecar on a ready-made plan with scripted sensor rows, then checks that the
// draft device, the lease kept in the plan and the lease-stage messages agree. The sensors are
// scripted before the call, because the placement picks its GPU from them. The lease can be held
// once at a time, so a test finds out who has it by calling acquire_gpu_lease() itself.
constexpr const char* kP100 =
    "GPU-p100, Tesla P100-PCIE-16GB, 40, 0, 500, 16384, Not Active, Not Active, 1328, 715, "
    "125.00, 125.00, 250.00, 15884\n";
// Both rows end in a newline, so joining the two strings gives one answer with two GPUs.
constexpr const char* kCoolGtx =
    "GPU-gtx, NVIDIA GeForce GTX 1650, 45, 0, 100, 4096, Not Active, Not Active, 1500, 4000, "
    "75.00, 45.00, 75.00, 3900\n";
constexpr const char* kFallback =
    "Secondary GPU reserved or admission changed; using existing CPU MTP fallback.";

class MtpSidecarPlacementTest : public testing::EngineHostFixture {
 protected:
  PlanAssemblyInputs talvo_with_mtp() const {
    return {.model_path = root() / "Talvo-v2-Q4_K_M.gguf",
            .context = 65536,
            .parallel_slots = 1,
            .speculative = {.enabled = true,
                            .mode = "mtp",
                            .draft_model_path =
                                (root() / "mtp-Qwen4-35B-A3B-Uncensored-Q4_K_M.gguf").string(),
                            .draft_tokens = 3},
            .gpu_profile = "single",
            .launch_profile = p100_single_profile(),
            .hardware = p100_workstation(),
            .request_id = "req-3"};
  }

  // Leaves draft_device and gpu_lease at their defaults, so a value found there later was put
  // there by the placement.
  static AssembledPlan mtp_plan() {
    AssembledPlan out;
    out.plan.gpu_offload = "GPU";
    out.plan.speculative_mode = "draft-mtp";
    return out;
  }

  std::vector<std::string> lease_log() {
    return testing::stage_messages(*state_, "secondary_gpu_lease");
  }

  vellumo::testing::FakeNvidiaSmi smi_;
};

TEST_F(MtpSidecarPlacementTest, ACoolSecondaryGpuGetsTheSidecarUnderTheLease) {
  smi_.script("sensors", {.output = std::string(kP100) + kCoolGtx});
  auto out = mtp_plan();

  run(place_mtp_sidecar(*state_, talvo_with_mtp(), out));

  EXPECT_EQ(out.draft_device, (std::pair<std::string, std::string>{"GPU-p100", "GPU-gtx"}));
  ASSERT_TRUE(out.gpu_lease);
  // The plan in `out` is still alive and holds the lease, so a second request is refused even
  // within this process.
  EXPECT_EQ(acquire_gpu_lease().state, GpuLeaseState::busy);
  EXPECT_TRUE(lease_log().empty());
}

TEST_F(MtpSidecarPlacementTest, ALeaseHeldElsewhereKeepsTheSidecarOnTheCpu) {
  smi_.script("sensors", {.output = std::string(kP100) + kCoolGtx});
  // Kept in a named variable until the end of the test, so that the lease is still taken when the
  // placement asks for it.
  const auto elsewhere = acquire_gpu_lease();
  ASSERT_EQ(elsewhere.state, GpuLeaseState::acquired);
  auto out = mtp_plan();

  run(place_mtp_sidecar(*state_, talvo_with_mtp(), out));

  EXPECT_FALSE(out.draft_device);
  EXPECT_FALSE(out.gpu_lease);
  EXPECT_EQ(lease_log(), std::vector<std::string>{kFallback});
}

TEST_F(MtpSidecarPlacementTest, WithoutACoolSecondaryGpuTheLeaseIsNeverTaken) {
  smi_.script("sensors", {.output = kP100});
  auto out = mtp_plan();

  run(place_mtp_sidecar(*state_, talvo_with_mtp(), out));

  EXPECT_FALSE(out.draft_device);
  // `out` is still alive here, so a free lease also means that the plan is not holding one.
  EXPECT_EQ(acquire_gpu_lease().state, GpuLeaseState::acquired);
  EXPECT_TRUE(lease_log().empty());
}

}  // namespace
}  // namespace vellumo::engine
