// What the supervisor decides before and after a Hermes run: which tasks may be resumed, the
// reservation of a launch, the recorded result, the switch file, the prompt file and its
// pruning, on a fake clock.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "agents/continuity/resume_attempt.h"
#include "agents/continuity/resume_eligibility.h"
#include "agents/continuity/resume_query.h"
#include "agents/continuity/supervisor_settings.h"
#include "support/file_text.h"
#include "unit/agents/continuity/continuity_fixture.h"

namespace vellumo::agents {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ContinuityTest;

// A ready, opted-in task at generation 1 that was never launched: eligible as it is.
Task eligible_task() {
  Task task;
  task.task_id = "task-1-2-3";
  task.status = TaskStatus::ready;
  task.auto_resume = true;
  task.generation = 1;
  // The stamp equals the clock value the tests pass in, so the task's age is zero until a case
  // moves the stamp.
  task.updated_ms = testing::kStartMs;
  return task;
}

// 24 x 60 x 60 x 1000 ms. The cases take up to 30 of these days off testing::kStartMs, so that
// start must stay above 2,592,000,000 for the stamp not to fall below zero.
constexpr std::uint64_t kDayMs = 86'400'000;

// Each case starts from the eligible task and changes one thing, so a wrong answer points at a
// single rule. The pairs mark the limits: two attempts pass and three do not, seven days pass and
// eight do not. A stamp ahead of the clock must not count as a huge age.
TEST(ResumeEligibility, FollowsTheTaskState) {
  const struct {
    const char* name;
    std::function<void(Task&)> change;
    bool eligible;
  } cases[] = {
      {"as handed off", [](Task&) {}, true},
      {"generation 0", [](Task& t) { t.generation = 0; }, false},
      {"not opted in", [](Task& t) { t.auto_resume = false; }, false},
      {"running", [](Task& t) { t.status = TaskStatus::running; }, false},
      {"planned receipt",
       [](Task& t) {
         // An effect that is only planned holds the task back, while the confirmed one below, with
         // its evidence, does not. The reservation tests see the same rule as "Unreconciled
         // external effects".
         t.effects = {{"deploy", "planned", std::nullopt}};
       },
       false},
      {"confirmed receipt",
       [](Task& t) {
         t.effects = {{"deploy", "confirmed", "log:1"}};
       },
       true},
      {"two attempts", [](Task& t) { t.resume_attempts = 2; }, true},
      {"three attempts", [](Task& t) { t.resume_attempts = 3; }, false},
      {"generation launched", [](Task& t) { t.last_resumed_generation = 1; }, false},
      {"earlier generation launched", [](Task& t) { t.last_resumed_generation = 0; }, true},
      {"seven days old", [](Task& t) { t.updated_ms -= 7 * kDayMs; }, true},
      {"eight days old", [](Task& t) { t.updated_ms -= 8 * kDayMs; }, false},
      {"updated in the future", [](Task& t) { t.updated_ms += kDayMs; }, true},
  };
  for (const auto& one : cases) {
    Task task = eligible_task();
    one.change(task);
    EXPECT_EQ(resume_eligible(task, testing::kStartMs), one.eligible) << one.name;
  }
}

// The age limit belongs to resume_eligible alone: a task 30 days old fails there but passes
// resume_eligible_at_any_age, which takes no clock value at all.
TEST(ResumeEligibilityAge, CountsOnlyForTheSupervisorsChoice) {
  Task old = eligible_task();
  old.updated_ms -= 30 * kDayMs;
  EXPECT_TRUE(resume_eligible_at_any_age(old));
  EXPECT_FALSE(resume_eligible(old, testing::kStartMs));
  EXPECT_TRUE(resume_eligible(old, 0)) << "a clock before the epoch skips the age test";
}

// The listing's order decides. The blocked task at its head is passed over, and of the two
// eligible tasks, equal but for their ids, the earlier one wins.
TEST(NextResumableTask, TakesTheFirstEligibleOfTheListing) {
  Task blocked = eligible_task();
  blocked.task_id = "task-blocked";
  blocked.status = TaskStatus::blocked;
  Task first = eligible_task();
  first.task_id = "task-first";
  Task second = eligible_task();
  second.task_id = "task-second";
  EXPECT_EQ(next_resumable_task({blocked, first, second}, testing::kStartMs)->task_id,
            "task-first");
  // With nothing eligible the result is empty, so a caller must test it before reading a task from
  // it.
  EXPECT_FALSE(next_resumable_task({blocked}, testing::kStartMs));
}

class ResumeAttemptTest : public ContinuityTest {
 protected:
  // A task handed off once by "w1": ready at generation 1, opted in unless told.
  Task handed_off(bool auto_resume = true) {
    Task task = create_task(store(), CreateTask{.profile = "coder",
                                                .workspace = "/work/repo",
                                                .objective = "Fix the parser",
                                                .auto_resume = auto_resume})
                    .value();
    // The hand-off must present the worker and fence of a claim in force, so the claimed task
    // replaces the created one before its fence is read.
    task = claim_task(store(), task.task_id, {.worker_id = "w1"}).value();
    return handoff_task(store(), task.task_id, {.worker_id = "w1", .fence = task.fence}).value();
  }

  // The task after a reservation and a run that left it as it was.
  Task reserved_and_recorded(const Task& task, bool success) {
    // The reserved generation is handed back with the result. Comparing it with the task's
    // generation at that time shows whether the run handed the task on; here nothing touches the
    // task in between, so the two are equal.
    const Task reserved = begin_resume_attempt(store(), task.task_id).value();
    return record_resume_result(store(), task.task_id, reserved.generation, success).value();
  }
};

TEST_F(ResumeAttemptTest, ReservationCountsTheLaunchAndLeavesTheTaskReady) {
  const Task task = handed_off();
  // Moving the clock sets the launch time apart from the hand-off time: last_resume_ms must be the
  // start plus 5000, not the earlier stamp.
  advance(5s);
  const Task reserved = begin_resume_attempt(store(), task.task_id).value();
  EXPECT_EQ(reserved.status, TaskStatus::ready);
  EXPECT_EQ(reserved.resume_attempts, 1u);
  EXPECT_EQ(reserved.last_resumed_generation, 1u);
  EXPECT_EQ(reserved.last_resume_ms, testing::kStartMs + 5000);
  // The whole reservation counts as one revision, and the returned task must equal the stored one.
  EXPECT_EQ(reserved.revision, task.revision + 1);
  EXPECT_EQ(get_task(store(), task.task_id).value(), reserved);
}

// A reservation checks the stored task again instead of relying on an earlier listing. Three
// different states share the first refusal text; open effects, a generation already launched and
// the attempt limit each have their own.
TEST_F(ResumeAttemptTest, ReservationRefusesWhatTheListingWouldNotOffer) {
  const struct {
    std::function<void(Task&)> change;
    const char* refusal;
  } cases[] = {
      {[](Task& t) { t.auto_resume = false; }, "Not an opted-in handoff task"},
      {[](Task& t) { t.generation = 0; }, "Not an opted-in handoff task"},
      {[](Task& t) { t.status = TaskStatus::running; }, "Not an opted-in handoff task"},
      {[](Task& t) {
         t.effects = {{"deploy", "unknown", std::nullopt}};
       },
       "Unreconciled external effects"},
      {[](Task& t) { t.last_resumed_generation = t.generation; },
       "This generation was already launched"},
      {[](Task& t) { t.resume_attempts = 3; }, "Resume retry limit reached"},
  };
  for (const auto& one : cases) {
    Task task = handed_off();
    one.change(task);
    // The changed record is saved straight into the store under its lock, which sets up states
    // such as three attempts without going through three launches.
    ASSERT_TRUE(
        store().locked(false, [&](const HeldStore& held) { return save_task(held, task); }));
    EXPECT_EQ(begin_resume_attempt(store(), task.task_id).error(),
              ContinuityError::Conflict(one.refusal));
    EXPECT_EQ(get_task(store(), task.task_id).value(), task) << "nothing stored";
  }
}

// A successful exit is not enough: if the generation is still the reserved one, the task is
// blocked either way, and the success flag only picks the reason.
TEST_F(ResumeAttemptTest, ARunThatLeftTheGenerationBlocksTheTaskForReview) {
  for (const bool success : {true, false}) {
    const Task task = handed_off();
    const Task recorded = reserved_and_recorded(task, success);
    EXPECT_EQ(recorded.status, TaskStatus::blocked);
    EXPECT_EQ(recorded.blocked_reason,
              std::string(success ? kResumeNoProgressReason : kResumeFailedReason));
    // Recording raises the fence even though nobody holds a lease here. The revision grows by two,
    // one for the reservation and one for the result.
    EXPECT_EQ(recorded.fence, task.fence + 1);
    EXPECT_EQ(recorded.worker_id, std::nullopt);
    EXPECT_EQ(recorded.lease_until_ms, 0u);
    EXPECT_EQ(recorded.revision, task.revision + 2);
  }
}

// The run ends while its worker still holds a claim. Recording raises the fence past that claim,
// so the worker's later hand-off with the old fence is refused and cannot make the blocked task
// ready again.
TEST_F(ResumeAttemptTest, AnAgentStillHoldingTheTaskLosesItsLease) {
  const Task task = handed_off();
  const Task reserved = begin_resume_attempt(store(), task.task_id).value();
  const Task running = claim_task(store(), task.task_id, {.worker_id = "hermes"}).value();
  const Task recorded =
      record_resume_result(store(), task.task_id, reserved.generation, true).value();
  EXPECT_EQ(recorded.blocked_reason, std::string(kResumeNoProgressReason));
  EXPECT_EQ(recorded.fence, running.fence + 1);
  EXPECT_EQ(
      handoff_task(store(), task.task_id, {.worker_id = "hermes", .fence = running.fence}).error(),
      ContinuityError::Conflict("Missing or expired task lease / stale fencing token"));
}

// Launch 1 reserves generation 1 and the hand-off makes it 2, launch 2 ends at 3 and launch 3 at
// 4. Each run made progress, yet the third result blocks the task because its attempts have
// reached three.
TEST_F(ResumeAttemptTest, AHandOffToTheNextGenerationStaysReadyUntilTheThirdLaunch) {
  Task task = handed_off();
  for (std::uint32_t launch = 1; launch <= 3; ++launch) {
    const Task reserved = begin_resume_attempt(store(), task.task_id).value();
    task = claim_task(store(), task.task_id, {.worker_id = "hermes"}).value();
    task =
        handoff_task(store(), task.task_id, {.worker_id = "hermes", .fence = task.fence}).value();
    // The generation passed is the one reserved before the hand-off, now one behind the task's
    // own, and that gap is what counts as progress.
    task = record_resume_result(store(), task.task_id, reserved.generation, true).value();
    EXPECT_EQ(task.generation, launch + 1);
    EXPECT_EQ(task.status, launch < 3 ? TaskStatus::ready : TaskStatus::blocked) << launch;
  }
  EXPECT_EQ(task.blocked_reason, std::string(kResumeLimitReason));
}

// A result must not disturb a task that its run no longer decides. The cancelled task keeps its
// status and fence and gains just a revision; the second task stays ready because no reservation
// was made for it.
TEST_F(ResumeAttemptTest, AFinishedOrStaleRunOnlyCountsARevision) {
  const Task task = handed_off();
  const Task reserved = begin_resume_attempt(store(), task.task_id).value();
  const Task cancelled = cancel_task(store(), task.task_id).value();
  const Task recorded = record_resume_result(store(), task.task_id, 1, false).value();
  EXPECT_EQ(recorded.status, TaskStatus::cancelled);
  EXPECT_EQ(recorded.fence, cancelled.fence);
  EXPECT_EQ(recorded.revision, cancelled.revision + 1);
  const Task other = handed_off();
  const Task untouched = record_resume_result(store(), other.task_id, 1, false).value();
  EXPECT_EQ(untouched.status, TaskStatus::ready) << "generation 1 of it was never launched";
  EXPECT_EQ(reserved.resume_attempts, 1u);
}

// Anything but one object holding the single key with the boolean true counts as off: a further
// key, text after the object, the string "true" and the number 1 all leave resuming disabled.
TEST_F(ResumeAttemptTest, TheSwitchFileEnablesOnlyWithEnabledAlone) {
  const struct {
    const char* bytes;
    bool enabled;
  } cases[] = {
      {R"({"enabled":true})", true},
      {" {\"enabled\" : true}\n", true},
      {R"({"enabled":false})", false},
      {R"({"enabled":true,"mode":1})", false},
      {R"({})", false},
      {R"({"enabled":"true"})", false},
      {R"({"enabled":true} x)", false},
      {"not json", false},
      {R"({"enabled":1})", false},
  };
  // This check has to come before the loop, whose first pass creates the file.
  EXPECT_FALSE(load_supervisor_settings(folder())) << "no file";
  for (const auto& one : cases) {
    vellumo::testing::write_text(folder() / "supervisor.json", one.bytes);
    EXPECT_EQ(load_supervisor_settings(folder()), one.enabled) << one.bytes;
  }
}

TEST_F(ResumeAttemptTest, TheQueryOfAPlainTaskIsTheSixteenLineText) {
  const Task task = begin_resume_attempt(store(), handed_off().task_id).value();
  std::string golden =
      vellumo::testing::read_text(std::string(VELLUMO_CONTINUITY_GOLDEN) + "/resume-query.txt")
          .value();
  // The stored text carries a seven-character placeholder because task ids are made at run time.
  // If the placeholder were missing, find would give npos and replace would throw.
  golden.replace(golden.find("TASK_ID"), 7, task.task_id);
  EXPECT_EQ(resume_query_text(task), golden);
}

TEST_F(ResumeAttemptTest, TheQueryListsConstraintsCriteriaAndReceipts) {
  Task task = eligible_task();
  task.objective = "Ship it\nsafely";
  task.summary = "Built";
  task.next_action = "Deploy";
  task.constraints = {"no force push"};
  task.acceptance_criteria = {"tests pass", "docs"};
  task.effects = {{"build", "confirmed", "ci:7"}, {"mail", "unknown", std::nullopt}};
  // The comparison starts at the objective, leaving out the head of the text, which the test above
  // covers. A line break inside the objective is kept, and a receipt without evidence reads
  // "none".
  EXPECT_EQ(resume_query_text(task).substr(resume_query_text(task).find("\nORIGINAL")),
            "\nORIGINAL OBJECTIVE:\nShip it\nsafely\n\nCURRENT CHECKPOINT:\nBuilt\n\n"
            "NEXT ACTION:\nDeploy\n\nCONSTRAINTS:\n- no force push\n\nACCEPTANCE CRITERIA:\n"
            "- tests pass\n- docs\n\nPREVIOUS EXTERNAL EFFECT build [confirmed], evidence: ci:7\n"
            "\nPREVIOUS EXTERNAL EFFECT mail [unknown], evidence: none\n\nExecute only the next "
            "safe step. Use the original workspace. Verify before claiming completion. Leave "
            "evidence to the Continuity hooks. Do not retry risky tool actions if their outcome "
            "is unknown.\n");
}

// The name joins task id and generation, so two generations of a task get separate files. A second
// write to the same path reports false and leaves the first text in place.
TEST_F(ResumeAttemptTest, AQueryFileIsNeverWrittenOverAnother) {
  const fs::path dir = resume_query_dir(folder());
  const fs::path path = resume_query_path(dir, "task-1", 2);
  EXPECT_EQ(path, folder() / "resume-queries" / "task-1-gen-2.txt");
  ASSERT_TRUE(write_resume_query(dir, path, "first"));
  EXPECT_FALSE(write_resume_query(dir, path, "second"));
  EXPECT_EQ(vellumo::testing::read_text(path), "first");
}

// Ages of 47 and 49 hours leave an hour on each side of the limit, so time passing during the test
// cannot change an outcome. The extension must be .txt in lower case, and a stamp in the future
// counts as young.
TEST_F(ResumeAttemptTest, PruningDeletesOnlyQueryFilesOfFortyEightHoursOrMore) {
  const fs::path dir = resume_query_dir(folder());
  const auto now = fs::file_time_type::clock::now();
  const struct {
    const char* name;
    std::chrono::hours age;
    bool stays;
  } entries[] = {{"young.txt", 47h, true},
                 {"old.txt", 49h, false},
                 {"UPPER.TXT", 49h, true},
                 {"old.log", 49h, true},
                 {"future.txt", -1h, true}};
  for (const auto& entry : entries) {
    vellumo::testing::write_text(dir / entry.name, "q");
    // The stamp is set after the write, since writing the file would set its time to the present
    // again.
    fs::last_write_time(dir / entry.name, now - entry.age);
  }
  fs::create_directories(dir / "folder.txt");
  std::error_code undated;  // the Windows build's library cannot date a folder: it stays young
  fs::last_write_time(dir / "folder.txt", now - 49h, undated);
  prune_resume_queries(dir);
  for (const auto& entry : entries) {
    EXPECT_EQ(fs::exists(dir / entry.name), entry.stays) << entry.name;
  }
  // A folder stays even when its name ends in .txt.
  EXPECT_TRUE(fs::is_directory(dir / "folder.txt"));
  prune_resume_queries(folder() / "missing");  // nothing to list: nothing happens
}

}  // namespace
}  // namespace vellumo::agents
