// A Hermes run that never ends: the watchdog ends its whole process tree and the run counts as
// failed, so the next resumes are not held up.
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cerrno>

#include "agents/continuity/supervised_resume.h"
#include "support/eventually.h"
#include "unit/agents/continuity/supervisor_fixture.h"

namespace vellumo::agents {
namespace {

using testing::SupervisorTest;

// Orphans go to init, which in some sandboxes never reaps them. As a subreaper this test gets
// Hermes's descendant once Hermes is gone, and reaps it.
class Subreaper {
 public:
  Subreaper() { EXPECT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0); }
  ~Subreaper() { ::prctl(PR_SET_CHILD_SUBREAPER, 0); }
};

bool process_is_gone(pid_t pid) {
  ::waitpid(pid, nullptr, WNOHANG);
  return ::kill(pid, 0) != 0 && errno == ESRCH;
}

TEST_F(SupervisorTest, AHungHermesTreeIsEndedAtTheWatchdogAndTheRunFails) {
  Subreaper subreaper;
  script_hermes({{"scenario", "hang"}});
  Timing timing = testing::quick_timing();
  // Long enough for the stand-in to record itself before it hangs.
  timing.hermes_run_watchdog = std::chrono::milliseconds(2500);
  const Task task = handed_off();
  const Task reserved = begin_resume_attempt(store(), task.task_id).value();
  run_supervised_resume(*state_, reserved, timing);

  const auto all = runs();
  ASSERT_EQ(all.size(), 1u) << "Hermes ran and recorded itself before it hung";
  const auto hermes = all[0]["pid"].get<pid_t>();
  const auto descendant = all[0]["descendant_pid"].get<pid_t>();
  ASSERT_NE(descendant, 0);
  EXPECT_TRUE(process_is_gone(hermes));
  EXPECT_TRUE(vellumo::testing::eventually([&] { return process_is_gone(descendant); }));
  const Task after = stored(task);
  EXPECT_EQ(after.status, TaskStatus::blocked);
  EXPECT_EQ(after.blocked_reason, std::string(kResumeFailedReason));
  const auto lines = log_lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "Continuity resume " + task.task_id +
                          " stopped: Hermes ran longer than 2.5 s; its process tree was ended");
}

}  // namespace
}  // namespace vellumo::agents
