// The GPU window commands run as the command table runs them: coroutines on an io thread whose
// work goes to a blocking pool, with the stand-in nvidia-smi and a temporary data folder.
#include "gpu/gpu_commands.h"

#include <gtest/gtest.h>

#include <string>

#include "fakes/fake_nvidia_smi.h"
#include "gpu/vgpu_settings_file.h"
#include "support/async_command_harness.h"
#include "support/file_text.h"
#include "support/temp_app_data.h"

namespace vellumo::gpu {
namespace {

using vellumo::testing::read_text;

// Runs each command's coroutine to its end through the harness and compares the JSON or the error
// text it answers. The two reading commands take their data from the scripted nvidia-smi, so the
// script is set before the command runs. set_vgpu_config touches two places, the configuration in
// the shared state and the settings file in the temporary data folder, so its tests look at both
// to see that they change together or not at all.
class GpuCommandsTest : public vellumo::testing::TempAppDataTest {
 protected:
  // Runs `command` with `args` to its answer.
  core::CommandAnswer run(boost::asio::awaitable<core::CommandAnswer> (*command)(
                              core::RuntimeState&, nlohmann::json),
                          const nlohmann::json& args) {
    // The command takes its JSON by value, so the coroutine works on its own copy of args.
    return harness_.run(command(state_, args));
  }

  vellumo::testing::FakeNvidiaSmi smi_;
  vellumo::testing::AsyncCommandHarness harness_;
  // Bound to a member of harness_, so it must stay declared after it: members are initialised in
  // declaration order.
  core::RuntimeState& state_ = harness_.state;
};

TEST_F(GpuCommandsTest, ThermalsAnswerTheRowsOrTheQueryError) {
  // The row stops after six fields. The readings it lacks become null, while the missing throttle
  // flags give false.
  smi_.script("sensors", {.output = "GPU-a, Tesla P100-PCIE-16GB, 85, 97, 15000, 16384\n"});
  const auto rows = run(get_gpu_thermals, nlohmann::json::object());
  ASSERT_TRUE(rows) << rows.error();
  EXPECT_EQ(rows->dump(),
            R"([{"uuid":"GPU-a","name":"Tesla P100-PCIE-16GB","tempC":85,"utilizationPct":97,)"
            R"("memoryUsedMib":15000,"memoryTotalMib":16384,"memoryFreeMib":null,)"
            R"("thermalThrottled":false,"coreClockMhz":null,"memoryClockMhz":null,)"
            R"("powerLimitW":null,"powerMinW":null,"powerMaxW":null}])");

  // Text that is not a GPU row is skipped, so a successful run without devices answers an empty
  // array and not an error.
  smi_.script("sensors", {.output = "No devices were found\n"});
  EXPECT_EQ(run(get_gpu_thermals, nlohmann::json::object()), nlohmann::ordered_json::array());

  // The same output problem with a failing exit code is an error, which keeps "no GPU" apart from
  // "could not ask".
  smi_.script("sensors", {.exit_code = 1});
  EXPECT_EQ(run(get_gpu_thermals, nlohmann::json::object()),
            core::CommandAnswer(fail("NVIDIA sensor query failed")));
}

TEST_F(GpuCommandsTest, HardwareInfoAnswersTheInventory) {
  smi_.script("inventory", {.output = "GPU-a, Tesla P100-PCIE-16GB, 16384, 15000, 1384\n"});
  const auto info = run(get_hardware_info, nlohmann::json::object());
  ASSERT_TRUE(info) << info.error();
  EXPECT_EQ(info->at("selectedCudaUuid"), "GPU-a");
  EXPECT_EQ(info->at("backend"), "CUDA + CPU");
}

TEST_F(GpuCommandsTest, SettingsOutOfRangeChangeNeitherMemoryNorTheFile) {
  // A copy taken before the call, to show that the refused command left the settings in memory as
  // they were.
  const auto before = state_.vgpu_config.get().value();

  // Only criticalC is sent, and 95 is above the limit of 90, so the whole change is refused.
  const auto answer = run(set_vgpu_config, {{"config", {{"criticalC", 95}}}});

  EXPECT_EQ(answer, core::CommandAnswer(fail(
                        "Invalid thermal thresholds: recovery < warning <= critical (60–90°C)")));
  EXPECT_EQ(state_.vgpu_config.get().value(), before);
  // No text can be read because the refused change did not create the file.
  EXPECT_FALSE(read_text(vgpu_settings_path().value()));
}

TEST_F(GpuCommandsTest, NewSettingsAreStoredAndTheStatusAnswered) {
  const auto answer =
      run(set_vgpu_config, {{"config", {{"mode", "hybrid"}, {"idleUnloadMinutes", 15}}}});

  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->at("config").dump(),
            R"({"mode":"hybrid","thermalProtection":false,"p100CoolingVerified":false,)"
            R"("warningC":75,"criticalC":80,"recoveryC":70,"idleUnloadMinutes":15,)"
            R"("cpuFallbackOnCritical":false})");
  EXPECT_EQ(state_.vgpu_config.get()->mode, "hybrid");
  // Reads the file back through its own decoder, which shows that what was written can be loaded
  // again.
  const auto file = decode_vgpu_settings_file(read_text(vgpu_settings_path().value()).value());
  EXPECT_EQ(file->config.idle_unload_minutes, 15u);
}

TEST_F(GpuCommandsTest, AMissingConfigIsRefusedBeforeAnythingRuns) {
  // The error names both the missing key and the command, as the window's caller sees it.
  EXPECT_EQ(run(set_vgpu_config, nlohmann::json::object()),
            core::CommandAnswer(fail("invalid args `config` for command `set_vgpu_config`: "
                                     "command set_vgpu_config missing required key config")));
}

}  // namespace
}  // namespace vellumo::gpu
