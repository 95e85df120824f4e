// Checkpoints: their bounds at the edges, the rules that keep the record of external effects
// from shrinking or weakening, and what a checkpoint changes.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "agents/continuity/task_checkpoint.h"
#include "support/file_text.h"
#include "unit/agents/continuity/continuity_fixture.h"

namespace vellumo::agents {
namespace {

using namespace std::chrono_literals;
using testing::ContinuityTest;

// Each test starts with a task freshly claimed by "w1", builds a checkpoint that the holder could
// send, bends one part of it and sends it through validate_checkpoint. Success is read from the
// returned task. For refusals the tests compare the error and, where it matters, the text of the
// task's JSON file before and after. The claimed task's fence goes into the checkpoints, so a
// refusal comes from the part that was bent and not from a stale owner.
class TaskCheckpointTest : public ContinuityTest {
 protected:
  void SetUp() override {
    ContinuityTest::SetUp();
    task_ = claimed();
  }

  // A checkpoint within all bounds under the current fence. With no argument it carries no
  // effects, which is accepted only while the task has none recorded.
  Checkpoint checkpoint(std::vector<EffectReceipt> effects = {}) const {
    return {.worker_id = "w1",
            .fence = task_.fence,
            .next_action = "run the tests",
            .summary = "half way",
            .effects = std::move(effects)};
  }

  // Despite its name, validate_checkpoint also stores what it accepts, so successive sends in one
  // test build on each other.
  ContinuityResult<Task> send(const Checkpoint& sent) {
    return validate_checkpoint(store(), task_.task_id, sent);
  }

  std::string stored() const {
    return vellumo::testing::read_text(folder() / (task_.task_id + ".json")).value_or("");
  }

  // Keys run from k0 to k(count-1), so they never collide, and "planned" needs no evidence_ref.
  // receipts(129) therefore breaks the count limit and nothing else.
  static std::vector<EffectReceipt> receipts(std::size_t count) {
    std::vector<EffectReceipt> list;
    for (std::size_t i = 0; i < count; ++i) {
      list.push_back({.key = "k" + std::to_string(i), .status = "planned"});
    }
    return list;
  }

  // The task as the claim returned it. send() does not update it, so its revision stays the
  // baseline for later comparisons.
  Task task_;
};

TEST_F(TaskCheckpointTest, RefusesBrokenBoundsBeforeLookingAtTheTask) {
  const auto with = [&](auto change) {
    Checkpoint sent = checkpoint();
    change(sent);
    return sent;
  };
  const std::string bounds = "Checkpoint exceeds allowed bounds";
  const std::string invalid_receipt = "Duplicate/invalid effect receipt";
  // Sizes sit one past the limit: 64001 for 64000, 129 for 128, 1025 for 1024. A blank next_action
  // or key counts as missing, although its length is 1.
  const std::vector<std::pair<Checkpoint, std::string>> refused = {
      {with([](Checkpoint& c) { c.next_action = " "; }), "next_action must have 1-2048 characters"},
      {with([](Checkpoint& c) { c.summary = std::string(64001, 's'); }), bounds},
      {with([](Checkpoint& c) { c.evidence_refs.assign(129, "e"); }), bounds},
      {with([](Checkpoint& c) { c.evidence_refs = {std::string(1025, 'e')}; }), bounds},
      {with([](Checkpoint& c) { c.effects = receipts(129); }), "Too many effect receipts"},
      {with([](Checkpoint& c) { c.effects = {{.key = " ", .status = "planned"}}; }),
       "effect key must have 1-160 characters"},
      {with([](Checkpoint& c) {
         // The two statuses differ, so the key alone makes a duplicate.
         c.effects = {{.key = "k", .status = "planned"}, {.key = "k", .status = "unknown"}};
       }),
       invalid_receipt},
      {with([](Checkpoint& c) { c.effects = {{.key = "k", .status = "Confirmed"}}; }),
       invalid_receipt},
      {with([](Checkpoint& c) {
         // The length limit on evidence_ref holds for planned effects too, not just confirmed
         // ones.
         c.effects = {{.key = "k", .status = "planned", .evidence_ref = std::string(1025, 'e')}};
       }),
       invalid_receipt},
      {with([](Checkpoint& c) { c.effects = {{.key = "k", .status = "confirmed"}}; }),
       "Confirmed effect must include evidence_ref"},
      {with([](Checkpoint& c) {
         c.effects = {{.key = "k", .status = "confirmed", .evidence_ref = ""}};
       }),
       "Confirmed effect must include evidence_ref"},
  };
  const std::string before = stored();
  // Taken by value, because the fence of the copy is changed below.
  for (auto [sent, text] : refused) {
    EXPECT_EQ(send(sent).error(), ContinuityError::Invalid(text)) << text;
    sent.fence = task_.fence + 7;  // a bound error wins over a stale fence
    EXPECT_EQ(send(sent).error(), ContinuityError::Invalid(text)) << text;
  }
  EXPECT_EQ(stored(), before);
}

TEST_F(TaskCheckpointTest, AcceptsEveryBoundAtItsEdge) {
  const auto with = [&](auto change) {
    Checkpoint sent = checkpoint();
    change(sent);
    return sent;
  };
  const std::vector<Checkpoint> accepted = {
      with([](Checkpoint& c) { c.summary = std::string(64000, 's'); }),
      with([](Checkpoint& c) { c.summary.clear(); }),
      with([](Checkpoint& c) { c.evidence_refs.assign(128, std::string(1024, 'e')); }),
      with([](Checkpoint& c) { c.effects = receipts(128); }),
      with([](Checkpoint& c) {
        c.effects = receipts(128);
        // A single blank is enough as evidence, unlike in next_action or a key, where blanks are
        // refused.
        c.effects[0] = {.key = "k0", .status = "confirmed", .evidence_ref = " "};
        // Takes the place of k1. Keys are compared with case, so K0 beside k0 is no duplicate.
        c.effects[1] = {.key = "K0", .status = "unknown", .evidence_ref = std::string(1024, 'e')};
      }),
  };
  for (Checkpoint sent : accepted) {
    // On a shared task the last checkpoint would be refused: the one before it records k0 to k127,
    // and the last no longer has k1.
    task_ = claimed();  // each on a task of its own, with no receipts yet
    sent.fence = task_.fence;
    const auto done = send(sent);
    EXPECT_TRUE(done) << done.error().text;
  }
}

TEST_F(TaskCheckpointTest, KeepsTheRecordOfEffectsFromShrinkingOrWeakening) {
  ASSERT_TRUE(send(checkpoint({{.key = "k1", .status = "planned"}})));
  EXPECT_EQ(send(checkpoint()).error(),
            ContinuityError::Conflict("Checkpoint omits a previously recorded effect"));
  // New effects may be added and the order may change, as long as k1 is still there. The stored
  // list follows the order sent.
  const auto grown =
      send(checkpoint({{.key = "k2", .status = "planned"}, {.key = "k1", .status = "unknown"}}));
  ASSERT_TRUE(grown);
  EXPECT_EQ(grown->effects.size(), 2u);
  EXPECT_EQ(grown->effects[0].key, "k2");

  const std::vector<EffectReceipt> confirmed = {
      {.key = "k1", .status = "confirmed", .evidence_ref = "E"},
      {.key = "k2", .status = "planned"}};
  ASSERT_TRUE(send(checkpoint(confirmed)));
  // Repeating a confirmed effect unchanged is no downgrade, so a holder can send the same
  // checkpoint again.
  EXPECT_TRUE(send(checkpoint(confirmed)));
  const std::string before = stored();
  const std::string downgrade = "Cannot downgrade a confirmed external effect";
  // Once confirmed, an effect is frozen: swapping the evidence E for F is refused just like a fall
  // back to unknown.
  for (const EffectReceipt& changed :
       {EffectReceipt{.key = "k1", .status = "confirmed", .evidence_ref = "F"},
        EffectReceipt{.key = "k1", .status = "unknown", .evidence_ref = "E"}}) {
    // k2 goes along unchanged, so the refusal cannot come from an omitted effect.
    EXPECT_EQ(send(checkpoint({changed, confirmed[1]})).error(),
              ContinuityError::Conflict(downgrade));
  }
  EXPECT_EQ(stored(), before);
}

TEST_F(TaskCheckpointTest, ReplacesTheProgressAndRenewsTheLease) {
  Checkpoint first = checkpoint();
  first.session_id = "s-2";
  first.current_step = "step 1";
  first.evidence_refs = {"log:1"};
  ASSERT_TRUE(send(first));
  advance(10s);
  const auto second = send(checkpoint());
  ASSERT_TRUE(second);
  // Progress fields left out of a checkpoint are cleared, not kept from the previous one. The
  // session id is the exception and survives.
  EXPECT_EQ(second->current_step, std::nullopt);
  EXPECT_EQ(second->current_session_id, "s-2");
  EXPECT_TRUE(second->evidence_refs.empty());
  // The lease runs 90 s from the checkpoint, not from the claim: 10,000 + 90,000 ms after the
  // start.
  EXPECT_EQ(second->lease_until_ms, testing::kStartMs + 10'000 + 90'000);
  // Each of the two checkpoints adds one to the revision of the claim.
  EXPECT_EQ(second->revision, task_.revision + 2);
  EXPECT_EQ(second->status, TaskStatus::running);
  EXPECT_EQ(second->fence, task_.fence);
}

TEST_F(TaskCheckpointTest, ChecksTheSessionIdUnderTheLockAndStoresNothing) {
  const std::string before = stored();
  Checkpoint sent = checkpoint();
  sent.session_id = std::string(161, 's');
  EXPECT_EQ(send(sent).error(), ContinuityError::Invalid("session_id must have 1-160 characters"));
  // With a stale fence the lease error wins over the overlong session_id, the reverse of the other
  // bounds, which are checked before the task is looked at.
  sent.fence = task_.fence + 1;
  EXPECT_EQ(send(sent).error(),
            ContinuityError::Conflict("Missing or expired task lease / stale fencing token"));
  EXPECT_EQ(stored(), before);
}

}  // namespace
}  // namespace vellumo::agents
