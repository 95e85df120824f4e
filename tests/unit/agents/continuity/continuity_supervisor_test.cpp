// The continuity supervisor with the Hermes stand-in: when it may look for work, which task it
// launches after a tick, Hermes's command line, environment and prompt file, and what each way
// a run ends leaves on the task.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "agents/continuity/resume_query.h"
#include "agents/continuity/supervised_resume.h"
#include "agents/continuity/supervisor_gate.h"
#include "support/eventually.h"
#include "support/queue_tickets.h"
#include "unit/agents/continuity/supervisor_fixture.h"

namespace vellumo::agents {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using testing::SupervisorTest;
using vellumo::testing::eventually;

// Runs the supervisor against a scripted Hermes in two ways: start_supervisor goes through the
// gate, the choice of a task and the launch on its ticks, while resumed() reserves an attempt and
// runs one resume directly on the test's thread. Outcomes are read from the stored task, the
// recorded runs and the log lines. Tests that start the supervisor have to wait with eventually,
// because its work happens in the background. A resume first reserves its attempt on the task, so
// even one that launches nothing ends as a blocked task with an attempt counted.
class ContinuitySupervisorTest : public SupervisorTest {
 protected:
  void enable_supervisor(const char* bytes = R"({"enabled":true})") {
    vellumo::testing::write_text(folder() / "supervisor.json", bytes);
  }

  // The task as begin_resume_attempt leaves it, run once by the supervised resume.
  Task resumed(const Task& task, const Timing& timing = testing::quick_timing()) {
    // Reserving comes first because the run expects a task whose attempt is already recorded;
    // value() throws if the task could not be reserved.
    const Task reserved = begin_resume_attempt(store(), task.task_id).value();
    run_supervised_resume(*state_, reserved, timing);
    // Read back from the store, since the run changes the saved task and not the copy passed in.
    return stored(task);
  }

  bool logged(const std::string& line) {
    const auto lines = log_lines();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }
};

TEST_F(ContinuitySupervisorTest, LaunchesHermesAfterATickWithItsCommandLineAndPrompt) {
  enable_supervisor();
  // The extra "." component shows that the workspace reaches the command line as stored, without
  // being normalized.
  const std::string as_stored = (root() / "repo" / "." / "src").string();
  const Task task = handed_off(as_stored);
  start_supervisor(testing::quick_timing());
  ASSERT_TRUE(eventually([&] { return stored(task).status == TaskStatus::blocked; }));

  const auto all = runs();
  ASSERT_EQ(all.size(), 1u);
  // The name carries the task and its generation, so prompts for different handoffs do not share a
  // file.
  const fs::path query = folder() / "resume-queries" / (task.task_id + "-gen-1.txt");
  EXPECT_EQ(all[0]["argv"],
            json({"chat", "--query-file", query.string(), "--oneshot", "--format", "stream-json",
                  "--provider", "custom", "--base-url", "http://127.0.0.1:18080/v1", "--model",
                  "test-model", "--in", as_stored, "--max-turns", "16", "--run-budget", "900"}));
  const json& env = all[0]["env"];
  EXPECT_EQ(env["HERMES_HOME"], hermes_home().string());
  EXPECT_EQ(env["VELLUMO_CONTINUITY_RESUME_TASK_ID"], task.task_id);
  EXPECT_EQ(env["VELLUMO_CONTINUITY_RESUME_GENERATION"], "1");
  std::string golden =
      vellumo::testing::read_text(std::string(VELLUMO_CONTINUITY_GOLDEN) + "/resume-query.txt")
          .value();
  // The checked-in prompt has a 7-character placeholder where the real id belongs, since ids are
  // made anew for each run.
  golden.replace(golden.find("TASK_ID"), 7, task.task_id);
  EXPECT_EQ(all[0]["query"], golden);
  EXPECT_FALSE(fs::exists(query)) << "the prompt file is deleted after the run";

  const Task after = stored(task);
  // The run ended normally without moving the task on, and that is blocked with a reason of its
  // own.
  EXPECT_EQ(after.blocked_reason, std::string(kResumeNoProgressReason));
  EXPECT_EQ(after.resume_attempts, 1u);
  // The resume raises the fence by one, so the fence from before the handoff no longer matches.
  EXPECT_EQ(after.fence, task.fence + 1);
}

TEST_F(ContinuitySupervisorTest, LaunchesOnlyTheOldestEligibleTask) {
  // Each older task would be chosen first, were it eligible.
  std::vector<Task> passed_over;
  passed_over.push_back(handed_off());  // will be 8 days old
  // Only age separates this first task from an eligible one, so passing over it shows that the
  // supervisor has an age limit.
  advance(8 * 24h);
  // Each change breaks a single condition, so a check that goes missing lets one of these older
  // tasks be launched in place of the expected one.
  const std::vector<std::function<void(Task&)>> ineligible = {
      [](Task& t) { t.generation = 0; },
      [](Task& t) { t.auto_resume = false; },
      [](Task& t) {
        t.effects = {{"deploy", "planned", std::nullopt}};
      },
      [](Task& t) { t.resume_attempts = 3; },
      [](Task& t) { t.last_resumed_generation = t.generation; },
  };
  for (const auto& change : ineligible) {
    Task task = handed_off();
    change(task);
    // Saved directly under the lock, because these field values are set by hand and not reached
    // through the lifecycle.
    ASSERT_TRUE(
        store().locked(false, [&](const HeldStore& held) { return save_task(held, task); }));
    passed_over.push_back(task);
    // Moving the clock between tasks gives them distinct times, so which one is oldest is not left
    // to a tie.
    advance(1ms);
  }
  const Task eligible = handed_off();
  advance(1ms);
  const Task younger = handed_off();
  enable_supervisor();
  start_supervisor(testing::quick_timing());
  ASSERT_TRUE(eventually([&] { return stored(eligible).status == TaskStatus::blocked; }));
  // Stopped before the comparisons, as a later tick could otherwise pick up the younger task.
  stop_supervisor();

  ASSERT_EQ(runs().size(), 1u);
  EXPECT_EQ(runs()[0]["env"]["VELLUMO_CONTINUITY_RESUME_TASK_ID"], eligible.task_id);
  for (const Task& task : passed_over) {
    EXPECT_EQ(stored(task), task) << task.task_id;
  }
  EXPECT_EQ(stored(younger), younger) << "one resume per tick";
}

// One condition is broken at a time and then restored, so each closed gate has a single cause.
TEST_F(ContinuitySupervisorTest, LooksForWorkOnlyWhenEnabledLoadedAndIdle) {
  enable_supervisor();
  EXPECT_TRUE(supervisor_gate_open(*state_));

  enable_supervisor(R"({"enabled":true,"mode":1})");
  EXPECT_FALSE(supervisor_gate_open(*state_)) << "an unknown member";
  fs::remove(folder() / "supervisor.json");
  EXPECT_FALSE(supervisor_gate_open(*state_)) << "no switch file";
  enable_supervisor();

  state_->model_loaded.store(0);
  EXPECT_FALSE(supervisor_gate_open(*state_)) << "no model loaded";
  state_->model_loaded.store(1);

  state_->active_requests.store(1);
  EXPECT_FALSE(supervisor_gate_open(*state_)) << "a request in progress";
  state_->active_requests.store(0);

  {
    // The ticket lives only in this block; leaving it takes the request out of the queue again,
    // and the slot below works the same way.
    auto queued = vellumo::testing::admit_ticket(*state_->request_queue, "req-queued");
    EXPECT_FALSE(supervisor_gate_open(*state_)) << "a queued request";
  }
  {
    auto slot = vellumo::testing::occupy_engine_slot(*state_->request_queue);
    EXPECT_FALSE(supervisor_gate_open(*state_)) << "an admitted request";
  }
  // Open again, which shows that the ticket and the slot left nothing behind.
  EXPECT_TRUE(supervisor_gate_open(*state_));
}

TEST_F(ContinuitySupervisorTest, TheExitCodeDecidesHowTheTaskIsBlocked) {
  // Exit code 0 without progress gives one reason and a non-zero code the other. The third case
  // repeats the first scenario with code 7, so the difference comes from the code alone.
  const struct {
    json scenario;
    std::string_view reason;
  } cases[] = {{{{"scenario", "nothing"}}, kResumeNoProgressReason},
               {{{"scenario", "exit"}, {"exit_code", 1}}, kResumeFailedReason},
               {{{"scenario", "nothing"}, {"exit_code", 7}}, kResumeFailedReason}};
  for (const auto& one : cases) {
    script_hermes(one.scenario);
    const Task task = handed_off();
    const Task after = resumed(task);
    EXPECT_EQ(after.status, TaskStatus::blocked) << one.scenario;
    EXPECT_EQ(after.blocked_reason, std::string(one.reason)) << one.scenario;
    EXPECT_EQ(after.resume_attempts, 1u);
  }
  EXPECT_EQ(runs().size(), 3u);
  // Both reasons are recorded on the task, and the log stays empty even for the non-zero codes.
  EXPECT_TRUE(log_lines().empty()) << "an exit code is no failure to report";
}

TEST_F(ContinuitySupervisorTest, AnUnusableWorkspaceOrModelIsSkippedAndBlocked) {
  fs::create_directories(root() / "plain");
  // This directory has a .git entry, so its place inside Hermes's own home is what makes it
  // unusable.
  fs::create_directories(hermes_home() / "work" / ".git");
  const struct {
    std::string workspace;
    std::string model;
  } cases[] = {{(root() / "plain").string(), "test-model"},
               {"repo/src", "test-model"},
               {(root() / "missing").string(), "test-model"},
               {(hermes_home() / "work").string(), "test-model"},
               {workspace().string(), " \t"}};
  for (const auto& one : cases) {
    (void)state_->backend_config.write([&](core::BackendConfig& c) { c.model = one.model; });
    const Task task = handed_off(one.workspace);
    const Task after = resumed(task);
    EXPECT_TRUE(logged("Continuity resume " + task.task_id +
                       " skipped: Hermes, workspace or loaded model unavailable"))
        << one.workspace;
    EXPECT_EQ(after.status, TaskStatus::blocked);
    EXPECT_EQ(after.blocked_reason, std::string(kResumeFailedReason));
    // A skip still uses up an attempt, because the reservation was made before the checks ran.
    EXPECT_EQ(after.resume_attempts, 1u);
  }
  EXPECT_TRUE(runs().empty());
  // The checks come before the prompt is written, so a skip leaves nothing to clean up.
  EXPECT_FALSE(fs::exists(folder() / "resume-queries")) << "no prompt written for a skip";
}

TEST_F(ContinuitySupervisorTest, AMissingHermesIsSkipped) {
  // Workspace and model stay valid, so the missing program is the only cause of the skip.
  fs::remove(hermes_home() / "bin" / "hermes.exe");
  const Task task = handed_off();
  EXPECT_EQ(resumed(task).blocked_reason, std::string(kResumeFailedReason));
  EXPECT_TRUE(logged("Continuity resume " + task.task_id +
                     " skipped: Hermes, workspace or loaded model unavailable"));
}

TEST_F(ContinuitySupervisorTest, APromptFileThatCannotBeMadeBlocksTheTask) {
  const Task task = handed_off();
  // Occupies the exact path the resume will use for generation 1. An existing file must not be
  // overwritten or reused, so creating the prompt fails and Hermes is not started.
  vellumo::testing::write_text(resume_query_path(resume_query_dir(folder()), task.task_id, 1),
                               "left behind");
  const Task after = resumed(task);
  EXPECT_EQ(after.blocked_reason, std::string(kResumeFailedReason));
  const auto lines = log_lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("Continuity resume " + task.task_id + " cannot create query: "))
      << lines[0];
  EXPECT_TRUE(runs().empty());
}

TEST_F(ContinuitySupervisorTest, StartupPrunesStalePromptFiles) {
  const fs::path dir = resume_query_dir(folder());
  vellumo::testing::write_text(dir / "old.txt", "q");
  // Backdated on the real file clock, since file times do not follow the test's manual clock.
  fs::last_write_time(dir / "old.txt", fs::file_time_type::clock::now() - 49h);
  vellumo::testing::write_text(dir / "young.txt", "q");
  start_supervisor(testing::quick_timing());
  // Waiting for the old file to go first means pruning is under way by the time the young one is
  // checked.
  EXPECT_TRUE(eventually([&] { return !fs::exists(dir / "old.txt"); }));
  EXPECT_TRUE(fs::exists(dir / "young.txt"));
}

}  // namespace
}  // namespace vellumo::agents
