// The application's quit with doubles for the three engine stops and a real diagnostics file
// in a temporary LOCALAPPDATA: its steps run in their order whatever each stop gives, each
// failed stop writes its own line on standard error, and the exit code is 0.
#include "app/desktop_quit.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/runtime_state.h"
#include "support/file_text.h"
#include "support/temp_app_data.h"
#include "support/test_state.h"

namespace vellumo::app {
namespace {

using StopResult = Result<std::optional<std::uint32_t>>;

// Names the one stop a case makes fail, so a failure can be tied to a single line on standard
// error.
enum class Failing { none, llama_server, runtime, fenn4 };

struct QuitCase {
  const char* name;
  Failing failing;
  std::string standard_error;
};

class DesktopQuitTest : public vellumo::testing::TempAppDataTest {
 protected:
  // The file is read anew on each call, and a missing file reads as empty text. It can therefore
  // be searched at any moment of the quit, even before anything was written.
  std::string diagnostics() const {
    return vellumo::testing::read_text(local_app_data() / "Vellumo" / "diagnostics.jsonl")
        .value_or("");
  }

  // A stop that notes its name and the stop generation it saw, and fails when `fails`.
  engine::EngineStop stop_double(std::string name, bool fails) {
    // The name and the flag are copied because the parameters end with this call, while `this`
    // ties the double to the fixture that holds steps_.
    return [this, name, fails](core::RuntimeState& state) -> StopResult {
      // The step is noted before the failure is decided, so a failing stop shows up in steps_ just
      // like a successful one.
      steps_.push_back(name + " at generation " +
                       std::to_string(state.runtime_change_counter.load()));
      if (fails) return fail("Cannot stop " + name + " PID 42: denied");
      return std::optional<std::uint32_t>(42);
    };
  }

  core::RuntimeState state_{vellumo::testing::with_request_queue()};
  std::vector<std::string> steps_;
};

class DesktopQuitStepsTest : public DesktopQuitTest,
                             public ::testing::WithParamInterface<QuitCase> {};

TEST_P(DesktopQuitStepsTest, EveryStepRunsInItsOrderAndAFailedStopOnlyWritesItsLine) {
  const QuitCase& quit_case = GetParam();
  // The runtime slot notes itself as "runner", which is the word the expected steps and the
  // expected error line use.
  const engine::LocalEngineStops stops{
      .llama_server = stop_double("llama-server", quit_case.failing == Failing::llama_server),
      .runtime = stop_double("runner", quit_case.failing == Failing::runtime),
      .fenn4 = stop_double("fenn4", quit_case.failing == Failing::fenn4)};
  // The file is searched while the callback runs. A look after the quit would find the event too,
  // but could not tell whether it was written before the layout step.
  const auto record_layout = [this] {
    steps_.push_back(diagnostics().find("\"desktop_quit_requested\"") != std::string::npos
                         ? "layout after the diagnostic event"
                         : "layout before the diagnostic event");
  };
  // Only the code is noted and the process lives on, so the expectations below can run.
  const auto exit_application = [this](int code) {
    steps_.push_back("exit " + std::to_string(code));
  };

  ::testing::internal::CaptureStderr();
  quit_desktop(state_, record_layout, exit_application, stops);
  const std::string standard_error = ::testing::internal::GetCapturedStderr();

  // All three stops see generation 1, so the counter has to reach 1 before the first stop and stay
  // there until the last. "exit 0" comes last in the failing cases too.
  EXPECT_EQ(steps_, (std::vector<std::string>{
                        "layout after the diagnostic event", "llama-server at generation 1",
                        "runner at generation 1", "fenn4 at generation 1", "exit 0"}));
  EXPECT_EQ(standard_error, quit_case.standard_error);
  // This is read after the quit, so it holds the final value and not the step that set it.
  EXPECT_EQ(state_.load_epoch.load(), 1u);
  EXPECT_NE(diagnostics().find(R"("event":"desktop_quit_requested","fields":{})"),
            std::string::npos)
      << diagnostics();
}

INSTANTIATE_TEST_SUITE_P(
    Stops, DesktopQuitStepsTest,
    ::testing::Values(
        QuitCase{"AllStop", Failing::none, ""},
        QuitCase{"LlamaServerFails", Failing::llama_server,
                 "Vellumo could not stop its engine while quitting: Cannot stop llama-server PID "
                 "42: denied\n"},
        QuitCase{"RunnerFails", Failing::runtime,
                 "BrambleDex shutdown: Cannot stop runner PID 42: denied\n"},
        QuitCase{"Fenn4Fails", Failing::fenn4,
                 "Fenn4 shutdown: Cannot stop fenn4 PID 42: denied\n"}),
    [](const auto& test) { return std::string(test.param.name); });

// No stops are passed, so the default ones run on a state without child processes. The empty
// layout callback has to be accepted as well.
TEST_F(DesktopQuitTest, WithNothingOwnedTheRealStopsPrintNothingAndTheExitCodeIsZero) {
  std::optional<int> exit_code;

  ::testing::internal::CaptureStderr();
  quit_desktop(state_, {}, [&](int code) { exit_code = code; });

  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  // The optional stays empty if the callback never runs, so this also proves that it was called.
  EXPECT_EQ(exit_code, 0);
}

TEST_F(DesktopQuitTest, AFailingRealLlamaServerStopStillLetsTheOtherTwoRun) {
  // Two of the three stops meet a poisoned lock. The second line on standard error shows that the
  // first failure did not end the sequence, and the third stop adds no line.
  state_.llama_child.poison_for_testing();
  state_.runtime_child.poison_for_testing();

  ::testing::internal::CaptureStderr();
  stop_engines_for_quit(state_);

  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Vellumo could not stop its engine while quitting: Runtime process lock failed\n"
            "BrambleDex shutdown: Runtime lock failed\n");
}

TEST(DesktopQuitBoundTest, AProcessWhoseEndIsStuckStillEndsWithTheExitCode) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The endless loop stands for a quit that never finishes, so the child process can only end with
  // code 0 through the 50 ms bound set before it. The "threadsafe" style runs the test binary anew
  // for that child.
  EXPECT_EXIT(
      {
        end_process_within(std::chrono::milliseconds{50}, 0);
        for (;;) std::this_thread::sleep_for(std::chrono::seconds{1});
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace vellumo::app
