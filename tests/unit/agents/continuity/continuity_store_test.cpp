// The store on real files: the id rule, the listing, damaged files that never load as whole
// ones, failed saves that leave the previous file, and the poisoned lock.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "agents/continuity/task_checkpoint.h"
#include "platform/files/durable_file.h"
#include "support/file_text.h"
#include "unit/agents/continuity/continuity_fixture.h"

namespace vellumo::agents {
namespace {

namespace fs = std::filesystem;
using testing::ContinuityTest;
using vellumo::testing::read_text;
using vellumo::testing::write_text;

// Puts real files in the store's folder and checks what the store makes of them, going through the
// lifecycle calls for normal changes and through save_task under the lock for states those calls
// would not produce. Reads by id and listings are checked side by side because they fail
// differently: one bad file stops the whole listing but leaves other tasks readable by id. Write
// faults are injected in the durable file layer and lock faults come from a clock that throws. The
// fixture's clock stands still unless advanced, so a claimed task keeps its lease during a test.
class ContinuityStoreTest : public ContinuityTest {
 protected:
  fs::path file_of(const Task& task) const { return folder() / (task.task_id + ".json"); }

  std::vector<std::string> staging_files() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder())) {
      if (entry.path().extension() == ".tmp") names.push_back(entry.path().filename().string());
    }
    return names;
  }
};

TEST_F(ContinuityStoreTest, RefusesEveryIdOutsideTheRuleBeforeAnyFile) {
  // Path separators, dots, spaces, non-ASCII letters, the empty id and 101 characters are all
  // refused.
  const std::vector<std::string> refused = {
      "", std::string(101, 'a'), "a.b", "a\\b", "a/b", "a b", "..", "caf\xc3\xa9"};
  for (const std::string& id : refused) {
    EXPECT_EQ(get_task(store(), id).error(), ContinuityError::Invalid("Invalid task ID")) << id;
  }
  // Exactly 100 characters passes the rule, so the lookup goes ahead and reports a missing task
  // instead of an invalid id.
  EXPECT_EQ(get_task(store(), std::string(100, 'a')).error(), ContinuityError::Missing());
  EXPECT_EQ(get_task(store(), "-_0123").error(), ContinuityError::Missing());
  EXPECT_TRUE(list_tasks(store())->empty());
  Task bad = create();
  // Joined to the folder unchecked, this id would name a file one level up. Saving must apply the
  // id rule itself, since the task did not come through a lookup.
  bad.task_id = "../escape";
  EXPECT_EQ(
      store().locked(false, [&](const HeldStore& held) { return save_task(held, bad); }).error(),
      ContinuityError::Invalid("Invalid task ID"));
  EXPECT_FALSE(fs::exists(root() / "escape.json"));
}

TEST_F(ContinuityStoreTest, ListsRecoverableTasksOldestFirstAndSkipsOtherNames) {
  const Task later = create("later");
  const Task done = claimed();
  ASSERT_TRUE(cancel_task(store(), done.task_id));
  const Task running = claimed();
  // The next three entries each miss the pattern in one way: a JSON file with another name, a
  // directory named like a task, and a staging file with half a record. Reading any of them as a
  // task would make the listing fail.
  write_text(folder() / "notes.json", "not a task");
  fs::create_directory(folder() / "task-x.json");
  write_text(folder() / ".task-1-2-3.tmp", "{\"task_id\":");
  Task older = later;
  older.task_id = "task-0-older";
  // Far below the fixture's start time, so this task sorts first although it is saved last.
  older.created_ms = 5;
  ASSERT_TRUE(store().locked(false, [&](const HeldStore& held) { return save_task(held, older); }));

  const auto listed = list_tasks(store());
  ASSERT_TRUE(listed) << listed.error().diagnostic();
  ASSERT_EQ(listed->size(), 2u);
  EXPECT_EQ((*listed)[0].task_id, "task-0-older");
  EXPECT_EQ((*listed)[1].task_id, later.task_id);
  // Confirms the claim took effect, so the task's absence from the list is due to its running
  // state.
  EXPECT_EQ(running.status, TaskStatus::running);
}

// A real task file cut short, with garbage after it, or with a byte that is not UTF-8.
std::vector<std::string> damaged_forms(const std::string& whole) {
  std::vector<std::string> forms;
  // Covers the empty file and each proper prefix; the full text is left out because it would load.
  for (std::size_t cut = 0; cut < whole.size(); ++cut) {
    forms.push_back(whole.substr(0, cut));
  }
  forms.push_back(whole + "x");
  forms.push_back(whole + "{}");
  std::string invalid = whole;
  // Overwrites the first letter of the fixture's profile with 0xff, a byte that does not occur in
  // UTF-8, and leaves the JSON structure intact.
  invalid.replace(invalid.find("coder"), 1, "\xff");
  forms.push_back(invalid);
  return forms;
}

TEST_F(ContinuityStoreTest, NeverLoadsADamagedFileAsAWholeOne) {
  const Task damaged = create("damaged");
  const Task healthy = create("healthy");
  const std::string whole = read_text(file_of(damaged)).value();
  for (const std::string& form : damaged_forms(whole)) {
    write_text(file_of(damaged), form);
    const auto got = get_task(store(), damaged.task_id);
    ASSERT_FALSE(got) << form;
    EXPECT_EQ(got.error().kind, ContinuityError::Kind::Io);
    EXPECT_TRUE(got.error().text.starts_with("Corrupt task state: ")) << got.error().text;
    const auto listed = list_tasks(store());
    ASSERT_FALSE(listed);
    EXPECT_TRUE(listed.error().text.starts_with("Corrupt task ledger: ")) << listed.error().text;
    // A claim has to read the task first, so it fails with the same kind of error and must not
    // replace the damaged file.
    EXPECT_EQ(claim_task(store(), damaged.task_id, {.worker_id = "w"}).error().kind,
              ContinuityError::Kind::Io);
    EXPECT_EQ(read_text(file_of(damaged)), form) << "the damaged file is never rewritten";
    // A lookup by id opens just its own file, so the healthy task stays readable while the listing
    // fails.
    EXPECT_TRUE(get_task(store(), healthy.task_id));
  }
}

TEST_F(ContinuityStoreTest, AHalfWrittenStagingFileChangesNothing) {
  const Task task = create();
  const std::string whole = read_text(file_of(task)).value();
  write_text(folder() / ("." + task.task_id + "-1-2.tmp"), whole.substr(0, whole.size() / 2));
  EXPECT_EQ(get_task(store(), task.task_id), task);
  EXPECT_EQ(list_tasks(store())->size(), 1u);
  EXPECT_TRUE(claim_task(store(), task.task_id, {.worker_id = "w"}));
}

TEST_F(ContinuityStoreTest, AFailedSaveLeavesThePreviousFileAndNoStagingFile) {
  const Task task = claimed();
  const std::string before = read_text(file_of(task)).value();
  // The worker and fence are the valid ones, so only the injected fault can make this checkpoint
  // fail.
  const Checkpoint sent{.worker_id = "w1", .fence = task.fence, .next_action = "n"};
  using platform::testing::DurableWriteStep;
  for (const auto step : {DurableWriteStep::create_temp, DurableWriteStep::write,
                          DurableWriteStep::flush, DurableWriteStep::rename}) {
    // The fault applies to one write, so it is armed again in each round and the save after the
    // loop goes through.
    platform::testing::fail_next_durable_write_at(step);
    const auto failed = validate_checkpoint(store(), task.task_id, sent);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind, ContinuityError::Kind::Io);
    EXPECT_TRUE(failed.error().text.ends_with("injected test failure")) << failed.error().text;
    EXPECT_EQ(read_text(file_of(task)), before);
    EXPECT_TRUE(staging_files().empty());
  }
  const auto saved = validate_checkpoint(store(), task.task_id, sent);
  ASSERT_TRUE(saved);
  // Just one step up after four failed tries: a save that fails must not use up a revision.
  EXPECT_EQ(saved->revision, task.revision + 1);
}

// A clock that throws once, on the reading a test arms: an operation that fails abnormally while
// it holds the store's lock.
class ThrowingClock final : public Clock {
 public:
  std::uint64_t wall_epoch_ms() const override {
    // The exchange disarms the clock as it throws, so later errors in the test come from the lock
    // and not from another throw.
    if (armed_.exchange(false)) throw std::runtime_error("clock failed");
    return 1'000;
  }
  MonotonicPoint monotonic_now() const override { return {}; }
  void arm() { armed_ = true; }

 private:
  // Mutable because the reading that clears it is a const method.
  mutable std::atomic<bool> armed_{false};
};

TEST_F(ContinuityStoreTest, AThrowInsideAnOperationPoisonsTheLockForGood) {
  ThrowingClock clock;
  ContinuityStore store(folder(), clock);
  const auto task = create_task(store, {.profile = "p", .workspace = "w", .objective = "o"});
  ASSERT_TRUE(task);
  // Armed only after the task exists, so the claim below is the operation that throws.
  clock.arm();
  const auto poisoned = ContinuityError::Io("poisoned lock: another task failed inside");
  // The exception does not reach the caller: the claim itself already returns the poisoned error,
  // and reads are refused afterwards just like changes.
  EXPECT_EQ(claim_task(store, task->task_id, {.worker_id = "w"}).error(), poisoned);
  EXPECT_EQ(get_task(store, task->task_id).error(), poisoned);
  EXPECT_EQ(list_tasks(store).error(), poisoned);
  EXPECT_EQ(cancel_task(store, task->task_id).error(), poisoned);
  EXPECT_EQ(create_task(store, {.profile = "p", .workspace = "w", .objective = "o"}).error(),
            poisoned);
}

TEST_F(ContinuityStoreTest, CheckpointsOfManyThreadsAreAppliedOneAfterAnother) {
  const Task task = claimed();
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < 16; ++t) {
    // The thread number is captured by value because the loop goes on changing it; the rest may be
    // captured by reference since the threads are joined before those variables end.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        const Checkpoint sent{.worker_id = "w1",
                              .fence = task.fence,
                              .next_action = "n",
                              .summary = std::to_string(t) + "/" + std::to_string(i)};
        if (!validate_checkpoint(store(), task.task_id, sent)) ++failures;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  // The claimed task stands at revision 2 and 16 × 200 = 3200 checkpoints add one each. Two
  // threads saving from the same earlier state would lose a step and leave a lower number.
  EXPECT_EQ(get_task(store(), task.task_id)->revision, 3202u);
}

}  // namespace
}  // namespace vellumo::agents
