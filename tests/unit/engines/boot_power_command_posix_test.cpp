// The start-up power restore command through the real command table: each gate's refusal with
// the model-operation flag released and nothing recorded, and the admitted call that runs the
// boot power task (which POSIX refuses) with the pinned GPU UUID setting and records the
// request and its outcome.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "api/queue/request_queue.h"
#include "platform/process/process.h"
#include "support/file_text.h"
#include "unit/engine/command_fixture.h"

namespace vellumo::engine {
namespace {

using vellumo::testing::read_text;
using vellumo::testing::write_text;

// Sends configure_p100_boot_power through the command fixture and checks its answer, the load_busy
// flag in state_ and the events in diagnostics.jsonl. The gate table puts one obstacle in the way
// per case and expects a refusal that leaves no event. The other tests get past the gates and
// expect a requested and a completed event for each call. The fixture serves both with real child
// processes for the engine slots, the settings file that holds the GPU UUID, and members that keep
// a claim or a pause alive.
constexpr const char* kUuid = "GPU-1a2b3c4d-0000-4f4f-abcd-0123456789ab";
const std::string kPinnedSettings = std::string(R"({"pinnedGpuUuid":")") + kUuid + "\"}";
constexpr const char* kNotSupported = "Startup power restore is not supported on this system.";

using EngineSlot = Guarded<std::optional<core::ChildProcessSlot>>;

class BootPowerCommandTest : public CommandFixture {
 protected:
  void TearDown() override {
    // The Result of with is dropped, so the slot that EngineSlotLockFailed has poisoned does not
    // fail the teardown.
    for (EngineSlot* slot : {&state_.llama_child, &state_.fenn4_child, &state_.runtime_child}) {
      (void)slot->with([](std::optional<core::ChildProcessSlot>& held) {
        // An empty slot and a slot without a process are both skipped. Kill comes before wait,
        // which would otherwise last until the sleeping child ended by itself.
        if (held && held->process) {
          (void)held->process->kill();
          (void)held->process->wait();
        }
      });
    }
    CommandFixture::TearDown();
  }

 public:
  // Keeps a child of the test program in `slot`: one that sleeps, or one that has exited.
  void hold_child(EngineSlot& slot, bool running) {
    std::vector<std::string> args{"exit", "0"};
    if (running) {
      args = {"sleep", "600000"};
    }
    auto child = platform::spawn_process({.program = VELLUMO_TEST_CHILD, .args = args});
    // A failed ASSERT leaves only this function, not the test that called it.
    ASSERT_TRUE(child) << child.error();
    if (!running) {
      // Waiting here makes the exit certain before the child goes into the slot; without it the
      // command could still find the process running.
      ASSERT_TRUE((*child)->wait());
    }
    // The slot takes over the process handle, which is how TearDown later finds the child to end
    // it.
    ASSERT_TRUE(slot.set(core::ChildProcessSlot{std::move(*child)}));
  }

  void pin_gpu(std::string_view settings) {
    write_text(local_app_data() / "Vellumo" / "p100-boot-power.json", settings);
  }

  core::CommandAnswer configure(const nlohmann::json& args) {
    return invoke("configure_p100_boot_power", args);
  }

  // The diagnostics log's events, each as "<event> <fields>".
  std::vector<std::string> diagnostic_events() {
    std::vector<std::string> events;
    // A log that cannot be read counts as empty and gives an empty list, so the gate test also
    // passes when the refused command never created the file.
    std::istringstream lines(
        read_text(local_app_data() / "Vellumo" / "diagnostics.jsonl").value_or(""));
    for (std::string line; std::getline(lines, line);) {
      // A line that is not JSON, or that lacks one of the two keys, throws here and so fails the
      // test.
      const auto record = nlohmann::json::parse(line);
      events.push_back(record.at("event").get<std::string>() + " " + record.at("fields").dump());
    }
    return events;
  }

  // Both guards are kept in the fixture because a local one would end with the setup lambda,
  // before the command runs. They are public, like the helpers, since the lambdas of the gate
  // table are not members of the fixture.
  std::optional<core::LoadBusyClaim> other_operation_;
  std::optional<api::AdmissionPauseGuard> pause_;
};

struct GateCase {
  const char* name;
  nlohmann::json args;
  using Setup = std::function<void(BootPowerCommandTest&, core::RuntimeState&)>;
  // Left empty where the arguments alone cause the refusal.
  Setup setup;
  const char* refusal;

  friend void PrintTo(const GateCase& value, std::ostream* out) { *out << value.name; }
};

// Has to stay above kGateCases: objects like these are built from top to bottom within a file, and
// the table copies this value.
const nlohmann::json kApply = {{"watts", 125}, {"remove", false}};

// The setup that keeps a sleeping child in the state's engine slot `slot`.
GateCase::Setup running_child(EngineSlot core::RuntimeState::*slot) {
  // The pointer to member is captured instead of a slot, because the state does not exist yet when
  // the table is built; it is applied to the state of the running test.
  return [slot](BootPowerCommandTest& test, core::RuntimeState& state) {
    test.hold_child(state.*slot, true);
  };
}

// 0 and 1001 watts are refused on their own, 0 even with remove set. RemoveMissing has valid
// watts, so only the absent key can be the cause.
const GateCase kGateCases[] = {
    {"WattsZeroAlsoWhenRemoving", {{"watts", 0}, {"remove", true}}, {}, "Invalid P100 power limit"},
    {"WattsAboveOneThousand", {{"watts", 1001}, {"remove", false}}, {}, "Invalid P100 power limit"},
    {"RemoveMissing",
     {{"watts", 125}},
     {},
     "invalid args `remove` for command `configure_p100_boot_power`: command "
     "configure_p100_boot_power missing required key remove"},
    {"RequestInFlight", kApply,
     [](BootPowerCommandTest&, core::RuntimeState& state) { state.active_requests.store(1); },
     "Wait for the active request or model operation to finish."},
    {"AdmissionPaused", kApply,
     [](BootPowerCommandTest& test, core::RuntimeState& state) {
       auto pause = state.request_queue->pause_admission_if_idle();
       ASSERT_TRUE(pause) << pause.error();
       test.pause_.emplace(std::move(*pause));
     },
     "Wait for the active request or model operation to finish."},
    {"ModelLoadRunning", kApply,
     [](BootPowerCommandTest& test, core::RuntimeState& state) {
       auto claim = state.try_claim_load_busy();
       ASSERT_TRUE(claim);
       test.other_operation_.emplace(std::move(*claim));
     },
     "Wait for the model load to finish."},
    {"ModelLoaded", kApply,
     [](BootPowerCommandTest&, core::RuntimeState& state) { state.model_loaded.store(1); },
     "Unload the current model before changing startup power."},
    {"EngineRunning", kApply, running_child(&core::RuntimeState::llama_child),
     "Stop the current runtime before changing startup power."},
    {"Fenn4Running", kApply, running_child(&core::RuntimeState::fenn4_child),
     "Stop the current runtime before changing startup power."},
    {"BrambleDexRunnerRunning", kApply, running_child(&core::RuntimeState::runtime_child),
     "Stop the current runtime before changing startup power."},
    {"EngineSlotLockFailed", kApply,
     [](BootPowerCommandTest&, core::RuntimeState& state) {
       state.fenn4_child.poison_for_testing();
     },
     "Runtime lock failed"},
};

class BootPowerGateTest : public BootPowerCommandTest,
                          public ::testing::WithParamInterface<GateCase> {};

TEST_P(BootPowerGateTest, RefusesBeforeAnythingRunsAndReleasesTheFlag) {
  pin_gpu(kPinnedSettings);
  if (GetParam().setup) {
    GetParam().setup(*this, state_);
  }
  // Read after the setup, since ModelLoadRunning already holds a claim at this point and a
  // comparison with 0 would not suit that case.
  const auto held_before = state_.load_busy.load();

  const auto answer = configure(GetParam().args);

  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), GetParam().refusal);
  EXPECT_EQ(state_.load_busy.load(), held_before) << "only another operation's claim stays";
  EXPECT_TRUE(diagnostic_events().empty());
}

// gtest accepts only letters, digits and underscores in a parameter name, so the names in the
// table have no spaces.
INSTANTIATE_TEST_SUITE_P(Gates, BootPowerGateTest, ::testing::ValuesIn(kGateCases),
                         [](const auto& test) { return std::string(test.param.name); });

TEST_F(BootPowerCommandTest, TheTaskRunsWithThePinnedUuidAndItsOutcomeIsRecorded) {
  pin_gpu(kPinnedSettings);
  // A slot that holds an exited child must not count as a running engine, or the call would stop
  // at the runtime gate.
  hold_child(state_.llama_child, false);

  const auto answer = configure({{"watts", 125}, {"remove", true}});

  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), kNotSupported);
  EXPECT_EQ(state_.load_busy.load(), 0);
  // dump() writes no spaces and sorts the keys, hence detail, remove, success, watts, whatever
  // order the command used.
  EXPECT_EQ(diagnostic_events(),
            (std::vector<std::string>{R"(gpu_power_setup_requested {"remove":true,"watts":125})",
                                      std::string(R"(gpu_power_setup_completed {"detail":")") +
                                          kNotSupported +
                                          R"(","remove":true,"success":false,"watts":125})"}));
  EXPECT_TRUE(state_.llama_child.with([](auto& held) { return held.has_value(); }).value())
      << "an exited engine stays in its slot";
}

TEST_F(BootPowerCommandTest, WithoutAValidPinnedUuidTheTaskRefusesIt) {
  const struct {
    std::optional<std::string> settings;
    const char* why;
  } cases[] = {
      {std::nullopt, "no settings file"},
      {R"({"pinnedGpuUuid":"GPU-x"})", "not a GPU UUID"},
      {R"({"pinnedGpuUuid":5})", "not a text"},
      {std::string(R"({"pinnedGpuUuid":")") + kUuid + R"(","pinnedGpuUuid":")" + kUuid + "\"}",
       "a repeated key"},
  };
  for (const auto& c : cases) {
    // The first case needs the file to be absent. remove returns false instead of throwing when
    // there is nothing to delete, as on the first pass.
    std::filesystem::remove(local_app_data() / "Vellumo" / "p100-boot-power.json");
    if (c.settings) {
      pin_gpu(*c.settings);
    }

    const auto answer = configure(kApply);

    ASSERT_FALSE(answer) << c.why;
    EXPECT_EQ(answer.error(), "Pinned P100 GPU UUID is not valid") << c.why;
    EXPECT_EQ(state_.load_busy.load(), 0) << c.why;
  }
  // The log grows over the whole loop: two events for each of the four calls make 8. A refused
  // UUID is therefore recorded, unlike a refusal at a gate, which leaves no event.
  EXPECT_EQ(diagnostic_events().size(), 2 * std::size(cases));
}

}  // namespace
}  // namespace vellumo::engine
