// The session checkpoint record (swap and completion mark) and the checkpoint before an
// unload against the test engine.
#include "engine/kv_cache/session_checkpoint.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/kv_cache/session_snapshot_cache.h"
#include "engine/kv_cache/session_snapshot_store.h"
#include "engine/kv_cache/slot_cache_save.h"
#include "unit/engine/engine_host_fixture.h"

namespace vellumo::engine {
namespace {

using testing::key_named;

using Outcome = SessionSwap::Outcome;
using vellumo::testing::ScopedEnv;

// Checks the session checkpoint record first as a plain value and then as the state that decides
// on a save before an unload. The record holds one conversation's key and whether its last request
// completed. A swap replaces that owner when a request arrives, a mark changes it only for the
// matching key, and the checkpoint saves the engine's slot only for a completed owner. The unload
// tests judge the result by the logged messages, the snapshot found on disk and the requests the
// engine received.
struct SwapCase {
  const char* name;
  SessionCheckpoint before;
  std::optional<char> key;  // the arriving conversation
  bool eligible;
  Outcome outcome;
  std::optional<char> previous;
  SessionCheckpoint after;
};

void PrintTo(const SwapCase& c, std::ostream* os) { *os << c.name; }

// With {a, completed} held, an arriving 'b' gets 'a' back as previous and leaves {b, not
// completed}. If 'a' had not completed, the outcome is still previous but carries no key. The same
// conversation returning loses its completed mark until the new request finishes. An ineligible or
// keyless request empties the record, because the slot can no longer be credited to 'a'.
const SwapCase kSwapCases[] = {
    {"SameCompletedConversation",
     {key_named('a'), true},
     'a',
     true,
     Outcome::same_conversation,
     std::nullopt,
     {key_named('a'), false}},
    {"SameButNotCompleted",
     {key_named('a'), false},
     'a',
     true,
     Outcome::previous,
     std::nullopt,
     {key_named('a'), false}},
    {"AnotherAfterACompletedOne",
     {key_named('a'), true},
     'b',
     true,
     Outcome::previous,
     'a',
     {key_named('b'), false}},
    {"AnotherAfterAFailedOne",
     {key_named('a'), false},
     'b',
     true,
     Outcome::previous,
     std::nullopt,
     {key_named('b'), false}},
    {"FirstOfTheRun", {}, 'a', true, Outcome::previous, std::nullopt, {key_named('a'), false}},
    {"NotEligible", {key_named('a'), true}, 'a', false, Outcome::nothing, std::nullopt, {}},
    {"NoKey", {key_named('a'), true}, std::nullopt, true, Outcome::nothing, std::nullopt, {}},
};

class SessionSwapTest : public ::testing::TestWithParam<SwapCase> {};

TEST_P(SessionSwapTest, DecidesAndUpdatesTheRecord) {
  // A copy, because the swap changes the record in place while the table of cases is constant.
  SessionCheckpoint record = GetParam().before;
  const auto key = GetParam().key ? std::optional(key_named(*GetParam().key)) : std::nullopt;
  const SessionSwap swap = swap_session_checkpoint(record, key, GetParam().eligible);
  EXPECT_EQ(swap.outcome, GetParam().outcome);
  const auto previous =
      GetParam().previous ? std::optional(key_named(*GetParam().previous)) : std::nullopt;
  EXPECT_EQ(swap.previous, previous);
  EXPECT_EQ(record, GetParam().after);
}

INSTANTIATE_TEST_SUITE_P(Cases, SessionSwapTest, ::testing::ValuesIn(kSwapCases),
                         [](const auto& test_param) { return std::string(test_param.param.name); });

TEST(SessionMarkTest, MarksOnlyTheHeldConversation) {
  SessionCheckpoint record{key_named('a'), false};
  // A mark for another conversation is ignored; it neither completes the held one nor takes its
  // place.
  mark_matching_session(record, key_named('b'), true);
  EXPECT_FALSE(record.completed);
  SessionSnapshotKey other_context = key_named('a');
  // Only the context differs from the held key, which shows that the whole key is compared and not
  // just its text.
  other_context.context = 4096;
  mark_matching_session(record, other_context, true);
  EXPECT_FALSE(record.completed);
  mark_matching_session(record, key_named('a'), true);
  EXPECT_TRUE(record.completed);
  EXPECT_EQ(clone_session_checkpoint(record), key_named('a'));
}

class SessionCheckpointTest : public testing::EngineHostFixture {
 protected:
  void SetUp() override {
    EngineHostFixture::SetUp();
    start_engine();
    ASSERT_TRUE(state_->loaded_model.set(
        LoadedModelRequest{.model_path = (root() / "model.gguf").string(), .context = 8192}));
    state_->model_loaded = 1;
    // A completed owner is what makes the checkpoint save, so every skip case below starts from a
    // state that would otherwise produce a snapshot.
    ASSERT_TRUE(state_->session_snapshots.set(SessionCheckpoint{key_named('a'), true}));
  }

  void checkpoint() { run(checkpoint_session_before_unload(state_, "req-000009")); }

  // Members are constructed before SetUp runs, so both switches are already in place when the
  // engine starts. The second one is unset because it would override the first.
  ScopedEnv session_switch_{"VELLUMO_SESSION_SLOT_CACHE", "1"};
  ScopedEnv no_slot_cache_{"VELLUMO_NO_SLOT_CACHE", nullptr};
};

TEST_F(SessionCheckpointTest, SavesTheCompletedOwnerAndLeavesTheRecordAsItWas) {
  // The 700 tokens come back twice: in the message and in the record of the stored snapshot.
  fill_slot(700);
  checkpoint();

  EXPECT_EQ(messages("session_kv_cache"),
            std::vector<std::string>{
                "Saved 700 completed-session KV tokens before unloading the engine"});
  const auto found =
      find_session_snapshot(session_cache_config(state_->disk_free_bytes).value(), key_named('a'));
  ASSERT_TRUE(found);
  EXPECT_EQ(found->tokens, 700u);
  // The save does not use up the completed mark, so a later checkpoint for the same owner tries
  // again.
  EXPECT_EQ(state_->session_snapshots.get(), (SessionCheckpoint{key_named('a'), true}));
  // One permit is free again; a checkpoint that kept it would block the next model load.
  EXPECT_EQ(state_->model_load_gate.available(), 1u);
}

TEST_F(SessionCheckpointTest, ADiskShortOfTheHeadroomSavesNothing) {
  fill_slot(700);
  // 18 shifted left by 30 is 19,327,352,832 bytes, or 18 GiB, and the free space is set one byte
  // below that.
  disk_free_ = (std::uint64_t{18} << 30) - 1;
  checkpoint();

  // A lack of disk space is logged with its reason, unlike the conditions in kSkipCases, which end
  // the checkpoint silently.
  EXPECT_EQ(messages("session_kv_cache"),
            std::vector<std::string>{"Session checkpoint before engine unload skipped: Session KV "
                                     "snapshot skipped: insufficient preflight disk headroom"});
  EXPECT_FALSE(
      find_session_snapshot(session_cache_config(state_->disk_free_bytes).value(), key_named('a')));
}

TEST_F(SessionCheckpointTest, ASecondCheckpointSavesAgainFromWhatTheSlotHolds) {
  fill_slot(700);
  checkpoint();
  write_engine_slot_file("empty.bin", 0);
  // Restoring a file with 0 tokens empties the slot while the record still names a completed
  // owner. The second checkpoint therefore finds nothing to save, which shows that the count comes
  // from the engine and not from the record.
  ASSERT_TRUE(run(llama_slot_action("restore", "empty.bin", *state_->http, engine_->port())));
  checkpoint();

  EXPECT_EQ(messages("session_kv_cache"),
            (std::vector<std::string>{
                "Saved 700 completed-session KV tokens before unloading the engine",
                "Session checkpoint before engine unload skipped: No KV tokens saved"}));
}

struct SkipCase {
  const char* name;
  // Returns void because ASSERT_TRUE is used inside the lambdas; a failure there leaves only the
  // lambda, and the test body goes on.
  void (*arrange)(core::RuntimeState& state);
};

void PrintTo(const SkipCase& c, std::ostream* os) { *os << c.name; }

// Each entry breaks one condition and leaves the others as SetUp made them, so each has to stop
// the save by itself.
const SkipCase kSkipCases[] = {
    {"RequestInFlight", [](core::RuntimeState& state) { state.active_requests = 1; }},
    {"TwoEngineSlots",
     [](core::RuntimeState& state) {
       ASSERT_TRUE(state.runtime_plan.set(RuntimePlan{.parallel_slots = 2}));
     }},
    {"SlotActionsUnsupported", [](core::RuntimeState& state) { state.slot_restore_allowed = 0; }},
    {"EngineNotReady", [](core::RuntimeState& state) { state.model_loaded = 0; }},
    {"OwnerNotCompleted",
     [](core::RuntimeState& state) {
       ASSERT_TRUE(state.session_snapshots.set(SessionCheckpoint{key_named('a'), false}));
     }},
    {"NoModelLoaded",
     [](core::RuntimeState& state) { ASSERT_TRUE(state.loaded_model.set(std::nullopt)); }},
};

class SessionCheckpointSkipTest : public SessionCheckpointTest,
                                  public ::testing::WithParamInterface<SkipCase> {};

TEST_P(SessionCheckpointSkipTest, SavesNothingAndLogsNothing) {
  fill_slot(700);
  GetParam().arrange(*state_);
  // Counted after the slot is filled and the case arranged, so that only requests made by the
  // checkpoint can change the number.
  const auto before = engine_->requests().size();

  checkpoint();

  EXPECT_EQ(engine_->requests().size(), before);
  EXPECT_TRUE(messages("session_kv_cache").empty());
}

INSTANTIATE_TEST_SUITE_P(Conditions, SessionCheckpointSkipTest, ::testing::ValuesIn(kSkipCases),
                         [](const auto& test_param) { return std::string(test_param.param.name); });

}  // namespace
}  // namespace vellumo::engine
