// The shell's start: its context is built on a thread of its own, and what breaks the context
// or the run ends the process with the texts on standard error.
#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include "shell/shell_context.h"
#include "shell/shell_run.h"

namespace vellumo::shell {
namespace {

TEST(ShellStartTest, TheContextHoldsTheMainWindowsConfigurationAndIsBuiltElsewhere) {
  std::thread::id built_on;

  const ShellContext context = create_shell_context([&] {
    built_on = std::this_thread::get_id();
    return build_shell_context();
  });

  EXPECT_NE(built_on, std::this_thread::get_id());
  EXPECT_EQ(context.main_window.label, "main");
  EXPECT_EQ(context.main_window.title, "Vellumo");
  EXPECT_EQ(context.main_window.size, QSize(1440, 960));
  EXPECT_EQ(context.main_window.minimum_size, QSize(1080, 720));
}

TEST(ShellStartTest, AContextThatFailsToBuildEndsTheProcess) {
  const auto failing = []() -> ShellContext { throw std::runtime_error("no assets"); };
  EXPECT_DEATH(create_shell_context(failing),
               "^the generated shell context panicked during creation: no assets\n");
}

TEST(ShellStartTest, ARunThatEndsNormallyAnswersZero) {
  EXPECT_EQ(run_shell([] { return 0; }), 0);
}

TEST(ShellStartTest, ARunThatFailsEndsTheProcess) {
  EXPECT_DEATH(run_shell([]() -> int { throw std::runtime_error("no platform"); }),
               "^error while running Vellumo: no platform\n");
  EXPECT_DEATH(run_shell([] { return 3; }),
               "^error while running Vellumo: the event loop ended with exit code 3\n");
}

}  // namespace
}  // namespace vellumo::shell
