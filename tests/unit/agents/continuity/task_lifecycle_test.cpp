// The moves of a task through its states on a fake clock: the transition table, leases and
// fencing between two workers, and the bounds of creation.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "agents/continuity/task_checkpoint.h"
#include "support/file_text.h"
#include "unit/agents/continuity/continuity_fixture.h"

namespace vellumo::agents {
namespace {

using namespace std::chrono_literals;
using testing::ContinuityTest;
using testing::kStartMs;

// The tests drive tasks through create, claim, checkpoint, handoff, block, complete and cancel,
// and move the clock by hand, so leases end at an exact millisecond. One refusal text covers a
// missing lease, an expired one and an outdated fence. The transition table also uses this text as
// a marker: a row holding it expects the owner operations to be refused and the stored file to
// stay as it was.
constexpr char kLeaseMessage[] = "Missing or expired task lease / stale fencing token";

class TaskLifecycleTest : public ContinuityTest {
 protected:
  // A task brought to `status` (running: a live lease of "w1"; "expired": running past its
  // lease) through the operations themselves.
  Task task_in(const std::string& status) {
    // Each call makes a task of its own, so a test can ask for the same status repeatedly without
    // one operation disturbing the next.
    Task task = create();
    if (status == "queued") return task;
    task = claim_task(store(), task.task_id, {.worker_id = "w1"}).value();
    if (status == "running") return task;
    // Nothing is written when a lease runs out: the task returned is the one from the claim, and
    // only the clock has moved. The clock stays 90 s ahead for the rest of the test.
    if (status == "expired") {
      advance(90s);
      return task;
    }
    // The claim's fence proves ownership to the operations below. It must come from the claim,
    // since the queued task still has fence 0.
    const Owner owner{.worker_id = "w1", .fence = task.fence};
    if (status == "ready") return handoff_task(store(), task.task_id, owner).value();
    if (status == "blocked") {
      return block_task(store(), task.task_id, {"w1", task.fence, "needs a person"}).value();
    }
    if (status == "completed") {
      return complete_task(store(), task.task_id, {"w1", task.fence, "tests pass"}).value();
    }
    // Whatever status is left, in practice "cancelled", ends here. The task is cancelled while w1
    // holds it, so its fence goes from 1 to 2.
    return cancel_task(store(), task.task_id).value();
  }

  // The stored task's file, to see that a refused operation left it untouched.
  std::string file_of(const Task& task) {
    return vellumo::testing::read_text(folder() / (task.task_id + ".json")).value_or("");
  }
};

TEST_F(TaskLifecycleTest, CreatesAQueuedTaskWithTheInitialValues) {
  const Task task = create();
  // The id carries the creation time in milliseconds, followed by a further part.
  EXPECT_TRUE(task.task_id.starts_with("task-" + std::to_string(kStartMs) + "-"));
  EXPECT_EQ(task.status, TaskStatus::queued);
  EXPECT_EQ(task.revision, 1u);
  EXPECT_EQ(task.generation, 0u);
  EXPECT_EQ(task.fence, 0u);
  // Zero stands for no lease, as it does again after a handoff, block or completion.
  EXPECT_EQ(task.lease_until_ms, 0u);
  EXPECT_EQ(task.summary, "");
  EXPECT_EQ(task.next_action, "Plan next action");
  EXPECT_EQ(task.created_ms, kStartMs);
  EXPECT_EQ(task.updated_ms, kStartMs);
  // Reads the task back from the store, so the values checked above are also the ones saved.
  EXPECT_EQ(get_task(store(), task.task_id), task);
}

TEST_F(TaskLifecycleTest, RefusesCreationsOutOfBoundsAndStoresNothing) {
  const std::string blank = "   ";
  // Each request breaks one bound and is otherwise acceptable. Three blanks fail as a workspace
  // although their length fits, and 65 constraints fail by their number alone, whatever their
  // text.
  const std::vector<std::pair<CreateTask, std::string>> cases = {
      {{.profile = std::string(129, 'p'), .workspace = "w", .objective = "o"},
       "profile must have 1-128 characters"},
      {{.profile = "p", .workspace = blank, .objective = "o"},
       "workspace must have 1-512 characters"},
      {{.profile = "p", .workspace = "w", .objective = std::string(16385, 'o')},
       "objective must have 1-16384 characters"},
      {{.profile = "p",
        .workspace = "w",
        .objective = "o",
        .constraints = std::vector<std::string>(65, "")},
       "Constraints / acceptance criteria are too large"},
      {{.profile = "p",
        .workspace = "w",
        .objective = "o",
        .acceptance_criteria = {std::string(2049, 'a')}},
       "Constraints / acceptance criteria are too large"},
      {{.profile = "p", .workspace = "w", .objective = "o", .next_action = blank},
       "next_action must have 1-2048 characters"},
      {{.profile = "p", .workspace = "w", .objective = "o", .session_id = std::string(161, 's')},
       "session_id must have 1-160 characters"},
  };
  for (const auto& [request, text] : cases) {
    EXPECT_EQ(create_task(store(), request).error(), ContinuityError::Invalid(text)) << text;
  }
  // The folder does not exist even after all these attempts, so the bounds are checked before
  // anything is created on disk. This holds only because no task was created earlier in the test.
  EXPECT_FALSE(std::filesystem::exists(folder()));
  // The same limits met exactly. The 64 constraints of 2048 characters make 131,072 in all, so
  // there is no tighter limit on their sum.
  EXPECT_TRUE(
      create_task(store(), {.profile = std::string(128, 'p'),
                            .workspace = "w",
                            .objective = std::string(16384, 'o'),
                            .constraints = std::vector<std::string>(64, std::string(2048, 'c')),
                            .session_id = std::string(160, 's')}));
}

// What each operation does from each status: the new status, or the refusal's text.
TEST_F(TaskLifecycleTest, FollowsTheTransitionTable) {
  // claim_by_other is the result when w2 claims. owner_ops is the result of a handoff by w1, or
  // the refusal shared by all four owner operations.
  struct Row {
    std::string from, claim_by_other, owner_ops, cancel;
  };
  // Expired differs from running in that w2 may take the task over and w1 may no longer act.
  // Cancelling twice is accepted, but a completed task stays completed.
  const std::vector<Row> table = {
      {"queued", "running", kLeaseMessage, "cancelled"},
      {"running", "Task already claimed by another worker", "ready", "cancelled"},
      {"expired", "running", kLeaseMessage, "cancelled"},
      {"ready", "running", kLeaseMessage, "cancelled"},
      {"blocked", "Task is terminal or blocked", kLeaseMessage, "cancelled"},
      {"completed", "Task is terminal or blocked", kLeaseMessage, "Cannot cancel a completed task"},
      {"cancelled", "Task is terminal or blocked", kLeaseMessage, "cancelled"},
  };
  // Turns success and refusal into one string, so a table cell can hold either.
  const auto outcome = [](const ContinuityResult<Task>& result) {
    return result ? std::string(task_status_name(result->status)) : result.error().text;
  };
  for (const Row& row : table) {
    SCOPED_TRACE(row.from);
    {
      const Task task = task_in(row.from);
      EXPECT_EQ(outcome(claim_task(store(), task.task_id, {.worker_id = "w2"})),
                row.claim_by_other);
    }
    {
      const Task task = task_in(row.from);
      const std::string before = file_of(task);
      // This is the task's current fence, even after a cancellation raised it. The refusals in the
      // table therefore come from the lease being gone, not from an old number.
      const std::uint64_t fence = task.fence;
      // These run one after another on the same task. That works for refusals, which change
      // nothing.
      const std::vector<std::function<ContinuityResult<Task>()>> owner_operations = {
          [&] {
            return handoff_task(store(), task.task_id, {"w1", fence});
          },
          [&] {
            return complete_task(store(), task.task_id, {"w1", fence, "evidence"});
          },
          [&] {
            return block_task(store(), task.task_id, {"w1", fence, "reason"});
          },
          [&] {
            return validate_checkpoint(store(), task.task_id,
                                       {.worker_id = "w1", .fence = fence, .next_action = "n"});
          }};
      const std::vector<std::string> holder_outcomes = {"ready", "completed", "blocked", "running"};
      for (std::size_t i = 0; i < owner_operations.size(); ++i) {
        const std::string got = outcome(owner_operations[i]());
        // For the running row only the handoff is compared, because it gives up the lease and
        // leaves nothing for the later operations to act on. The next test gives each ending
        // operation its own claim.
        if (row.owner_ops == kLeaseMessage) {
          EXPECT_EQ(got, kLeaseMessage);
          EXPECT_EQ(file_of(task), before);
        } else if (i == 0) {
          EXPECT_EQ(got, holder_outcomes[i]);
        }
      }
    }
    {
      const Task task = task_in(row.from);
      EXPECT_EQ(outcome(cancel_task(store(), task.task_id)), row.cancel);
    }
  }
}

TEST_F(TaskLifecycleTest, EachOwnerOperationOfTheHolderEndsInItsStatus) {
  const std::vector<std::pair<std::function<ContinuityResult<Task>(const Task&)>, TaskStatus>>
      cases = {
          {[&](const Task& t) {
             return handoff_task(store(), t.task_id, {"w1", t.fence});
           },
           TaskStatus::ready},
          {[&](const Task& t) {
             return complete_task(store(), t.task_id, {"w1", t.fence, "e"});
           },
           TaskStatus::completed},
          {[&](const Task& t) {
             return block_task(store(), t.task_id, {"w1", t.fence, "r"});
           },
           TaskStatus::blocked},
      };
  for (const auto& [operation, status] : cases) {
    // A fresh claim for each operation, since each of them ends the lease.
    const Task task = claimed();
    const auto done = operation(task);
    ASSERT_TRUE(done) << done.error().text;
    EXPECT_EQ(done->status, status);
    EXPECT_EQ(done->worker_id, std::nullopt);
    EXPECT_EQ(done->lease_until_ms, 0u);
    // Giving the task up leaves the fence alone; the next claim raises it.
    EXPECT_EQ(done->fence, task.fence);
    EXPECT_EQ(done->revision, task.revision + 1);
    // Only a handoff raises the generation. Blocking and completing leave it at 0.
    EXPECT_EQ(done->generation, status == TaskStatus::ready ? 1u : 0u);
  }
}

TEST_F(TaskLifecycleTest, ASecondWorkerWaitsForTheLeaseAndFencesTheFirstOut) {
  const Task task = create();
  const Task first = claim_task(store(), task.task_id, {.worker_id = "w1"}).value();
  EXPECT_EQ(first.fence, 1u);
  advance(60s);
  // The checkpoint comes 60 s into the lease and starts a new 90 s, so the lease now ends at
  // 150,000 ms instead of 90,000.
  const Task checkpointed = validate_checkpoint(store(), task.task_id,
                                                {.worker_id = "w1", .fence = 1, .next_action = "n"})
                                .value();
  EXPECT_EQ(checkpointed.lease_until_ms, kStartMs + 60'000 + 90'000);
  // The clock is now at 149,999 ms, the last millisecond in which w1 still holds the task.
  advance(89'999ms);
  EXPECT_EQ(claim_task(store(), task.task_id, {.worker_id = "w2"}).error(),
            ContinuityError::Conflict("Task already claimed by another worker"));
  advance(1ms);
  const Task second = claim_task(store(), task.task_id, {.worker_id = "w2"}).value();
  EXPECT_EQ(second.fence, 2u);
  // w1 is shut out by its old fence 1, although it never gave the task up itself.
  EXPECT_EQ(handoff_task(store(), task.task_id, {"w1", 1}).error(),
            ContinuityError::Conflict(kLeaseMessage));
  EXPECT_TRUE(handoff_task(store(), task.task_id, {"w2", 2}));
}

TEST_F(TaskLifecycleTest, TheHolderRenewsItsLeaseWithTheSameFence) {
  const Task task = claimed();
  advance(30s);
  // A claim by the worker that already holds a live lease is a renewal: the revision and the lease
  // end move, the fence does not, so work under the old number stays valid.
  const Task renewed = claim_task(store(), task.task_id, {.worker_id = "w1"}).value();
  EXPECT_EQ(renewed.fence, task.fence);
  EXPECT_EQ(renewed.revision, task.revision + 1);
  EXPECT_EQ(renewed.lease_until_ms, kStartMs + 30'000 + 90'000);
  advance(90s);
  // At 120,000 ms the renewed lease has just ended. The same worker gets the task again, but as a
  // new claim with a new fence.
  EXPECT_EQ(claim_task(store(), task.task_id, {.worker_id = "w1"})->fence, task.fence + 1);
}

TEST_F(TaskLifecycleTest, ALeaseEndsExactlyAtItsEnd) {
  const Task task = claimed();
  advance(89'999ms);
  // A task under a live lease is not listed. It appears at 90,000 ms, the same instant at which
  // its holder loses the right to act.
  EXPECT_TRUE(list_tasks(store())->empty());
  advance(1ms);
  ASSERT_EQ(list_tasks(store())->size(), 1u);
  EXPECT_EQ(handoff_task(store(), task.task_id, {"w1", task.fence}).error(),
            ContinuityError::Conflict(kLeaseMessage));
}

TEST_F(TaskLifecycleTest, CompletionWaitsForEveryEffectToBeConfirmed) {
  const Task task = claimed();
  const Checkpoint planned{.worker_id = "w1",
                           .fence = task.fence,
                           .next_action = "n",
                           .effects = {{.key = "k1", .status = "planned"}}};
  ASSERT_TRUE(validate_checkpoint(store(), task.task_id, planned));
  EXPECT_EQ(complete_task(store(), task.task_id, {"w1", task.fence, "e"}).error(),
            ContinuityError::Conflict("Unreconciled external effects prevent completion"));
  // Only the effects differ. k1 must be sent again, since a recorded effect may not be left out.
  Checkpoint confirmed = planned;
  confirmed.effects = {{.key = "k1", .status = "confirmed", .evidence_ref = "log"}};
  ASSERT_TRUE(validate_checkpoint(store(), task.task_id, confirmed));
  // The fence from the claim still works here: neither the checkpoints nor the refused completion
  // changed it.
  EXPECT_EQ(complete_task(store(), task.task_id, {"w1", task.fence, "e"})->status,
            TaskStatus::completed);
}

TEST_F(TaskLifecycleTest, CancellingRaisesTheFenceEveryTime) {
  const Task task = claimed();
  const Task cancelled = cancel_task(store(), task.task_id).value();
  EXPECT_EQ(cancelled.fence, task.fence + 1);
  // Cancelling a cancelled task is a real write, not a no-op: fence and revision both go up once
  // more.
  const Task again = cancel_task(store(), task.task_id).value();
  EXPECT_EQ(again.fence, task.fence + 2);
  EXPECT_EQ(again.revision, task.revision + 2);
  // The former holder still has the number from its claim, so its late checkpoint cannot bring the
  // task back.
  EXPECT_EQ(validate_checkpoint(store(), task.task_id,
                                {.worker_id = "w1", .fence = task.fence, .next_action = "n"})
                .error(),
            ContinuityError::Conflict(kLeaseMessage));
}

}  // namespace
}  // namespace vellumo::agents
