// The planner's exact counter against the test engine: the memo, the limits and deadline, the
// per-call caps, guard refusals and their waits, the time-out retry and cancellation.
#include "context/counting/plan_exact_tokens.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "unit/context/count_test_fixture.h"
#include "unit/context/recording_counter.h"

namespace vellumo::context {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;
using namespace std::chrono_literals;
using Kind = ContextBudgetError::Kind;

// With this message a RAM_PRESSURE refusal is waited out and asked again. With the message
// "other", or with none, it is a stop and is returned after one request.
constexpr char kRamPause[] = "RAM_PRESSURE: temporarily paused; retry after RAM recovers";

// Requests with different texts are different candidates, so tests that must reach the counter
// each time vary the text.
json request_with(const std::string& text) {
  return {{"model", "tiny"}, {"messages", json::array({{{"role", "user"}, {"content", text}}})}};
}

// One scripted answer, not a whole scenario, so that several can be put in a row.
ordered_json refusal(const ordered_json& error) {
  return {{"status", 503}, {"body", ordered_json{{"error", error}}.dump()}};
}

class ExactCounterTest : public CountTest {
 protected:
  // A context for a run that starts now, counting at the test engine, on the manual clock
  // whose wait ticks move it on and are recorded.
  ExactCountContext engine_context(const ordered_json& scenario, bool recall_planning = false) {
    // The engine must be started first, since engine_url() needs its port. A second call in the
    // same test replaces the engine, so the recorded requests begin again from none.
    start_engine(scenario);
    auto counter =
        std::make_shared<EngineNativeCounter>(executor(), shared_client(), engine_url(kChatPath));
    return manual_context(std::move(counter), recall_planning);
  }

  ExactCountContext manual_context(std::shared_ptr<NativeCounter> counter,
                                   bool recall_planning = false) {
    ExactCountContext context =
        ExactCountContext::start(std::move(counter), recall_planning, clock_);
    // No real time passes in a wait: each tick is recorded and moves the manual clock on by its
    // length. The lambda holds the fixture's `this`, so the context must not outlive the test.
    context.sleep = [this](std::chrono::milliseconds tick) {
      ticks_.push_back(tick);
      clock_.advance(tick);
      // The tick was recorded just above, so the size is at least 1 here and the default of 0 does
      // not match.
      if (cancel_at_tick_ == ticks_.size()) cancel_->store(true);
    };
    context.cancel = cancel_;
    return context;
  }

  std::size_t engine_count_requests() const { return engine_requests().size(); }

  // The contexts read the time from this clock, so a test can move it on after a context has
  // started. It keeps its time between the rounds of a loop, and each new context counts from
  // where it stands.
  ManualClock clock_{1'000'000};
  std::vector<std::chrono::milliseconds> ticks_;
  std::shared_ptr<std::atomic<bool>> cancel_ = std::make_shared<std::atomic<bool>>(false);
  std::size_t cancel_at_tick_ = 0;  // 0: never
};

TEST_F(ExactCounterTest, ARepeatWithMembersReorderedIsOneRequestAndAMemoHitPastTheDeadline) {
  ExactCountContext context = engine_context({});
  const json first =
      json::parse(R"({"model":"tiny","messages":[{"role":"user","content":"Say hello"}]})");
  // The parsed object sorts its members by name, so both spellings give the same compact text and
  // the same memo key.
  const json reordered =
      json::parse(R"({"messages":[{"content":"Say hello","role":"user"}],"model":"tiny"})");
  ASSERT_EQ(describe(plan_exact_tokens(context, first)), "3");
  // 61 s is past the planner's deadline of 60 s. The repeat is still answered, because the memo is
  // looked up before the deadline is checked.
  clock_.advance(61s);
  EXPECT_EQ(describe(plan_exact_tokens(context, reordered)), "3");
  EXPECT_EQ(context.memo_hits, 1u);
  EXPECT_EQ(context.tokenizer_calls, 1u);
  EXPECT_EQ(engine_count_requests(), 1u);
  // A candidate not yet counted meets the deadline.
  EXPECT_EQ(describe(plan_exact_tokens(context, request_with("other"))),
            R"(TokenizerTimeout { stage: "planner_deadline", calls: 1, elapsed_ms: 61000 })");
}

TEST_F(ExactCounterTest, TheMemoStoresTheFirst256DistinctCountsOnly) {
  ExactCountContext context = engine_context({});
  // Recall planning is off in this context, as its limit of 40 requests would end the loop early.
  // All 257 texts are counted, but the last finds the memo full and is not stored.
  for (int i = 0; i < 257; ++i) {
    ASSERT_TRUE(plan_exact_tokens(context, request_with("text " + std::to_string(i))));
  }
  EXPECT_EQ(context.memo.size(), 256u);
  ASSERT_TRUE(plan_exact_tokens(context, request_with("text 0")));
  // "text 0" is the one hit. "text 256" was not stored, so it is asked again, which makes 257 + 1
  // = 258 requests.
  ASSERT_TRUE(plan_exact_tokens(context, request_with("text 256")));
  EXPECT_EQ(context.memo_hits, 1u);
  EXPECT_EQ(engine_count_requests(), 258u);
}

TEST_F(ExactCounterTest, RecordsTheFirstAndTheSmallestCount) {
  ExactCountContext context = engine_context({});
  // The engine counts 6 for this 23-byte text and 1 for "abcd", so the first count and the
  // smallest come from different requests.
  json with_image = request_with("a longer text of twenty");
  with_image["messages"].push_back(
      {{"role", "user"}, {"content", json::array({{{"type", "image_url"}}})}});
  ASSERT_TRUE(plan_exact_tokens(context, with_image));
  ASSERT_TRUE(plan_exact_tokens(context, request_with("abcd")));
  EXPECT_EQ(context.first_exact_tokens, 6u);
  // The record describes the request that gave the smallest count, with its one message and no
  // image, not the first one with two messages.
  EXPECT_EQ(context.smallest_exact, (SmallestExact{.tokens = 1, .messages = 1, .images = 0}));
  ASSERT_TRUE(plan_exact_tokens(context, request_with("much longer than the rest of them")));
  // A larger count later on leaves the smallest in place.
  EXPECT_EQ(context.smallest_exact->tokens, 1u);
}

TEST_F(ExactCounterTest, WithoutAChatRouteTheResponsesRouteIsAskedOnce) {
  ExactCountContext context =
      engine_context({{"input_token_answers", {{{"status", 404}}}},
                      {"responses_input_token_answers", {{{"input_tokens", 9}}}}});
  EXPECT_EQ(describe(plan_exact_tokens(context, request_with("x"))), "9");
  ASSERT_EQ(engine_count_requests(), 2u);
  EXPECT_EQ(engine_requests()[1].target, "/v1/responses/input_tokens");
  // The fallback belongs to the same count: two HTTP requests make one tokenizer call.
  EXPECT_EQ(context.tokenizer_calls, 1u);
}

TEST_F(ExactCounterTest, CountsThatAreNotPositive32BitIntegersAreInvalid) {
  for (const char* body :
       {R"({"input_tokens":0})", R"({"input_tokens":-1})", R"({"input_tokens":1.5})",
        R"({"input_tokens":"5"})", R"({"input_tokens":4294967296})"}) {
    SCOPED_TRACE(body);
    ExactCountContext context = engine_context({{"input_token_answers", {{{"body", body}}}}});
    EXPECT_EQ(describe(plan_exact_tokens(context, request_with("x"))), "TokenizerInvalidResponse");
    // A failed count is not stored, so the same candidate would be asked for again. Each body gets
    // a new engine and a new context, so nothing carries over from the one before.
    EXPECT_TRUE(context.memo.empty());
  }
}

// The message is JSON so that null can stand for a refusal without a message.
struct GuardCase {
  const char* code;
  ordered_json message;
  const char* text;
  std::size_t requests;  // with 30 s left
};

TEST_F(ExactCounterTest, EveryGuardCodeGivesItsTextAfterItsRetries) {
  // A count of 1 marks a stop, returned at once; 3 marks a passing state, asked again twice before
  // its text is returned.
  const std::vector<GuardCase> cases = {
      {"GPU_UNSAFE", "x", "GPU_UNSAFE: native safety stop", 1},
      {"GPU_COOLING", "x", "GPU_COOLING: model retained while P100 cools", 3},
      {"RAM_PRESSURE", "other", "RAM_PRESSURE: native safety stop or unverified admission pause",
       1},
      {"RAM_PRESSURE", nullptr, "RAM_PRESSURE: native safety stop or unverified admission pause",
       1},
      {"GPU_TELEMETRY_LOST", "x", "GPU_TELEMETRY_LOST: native safety stop", 1},
      {"GPU_TELEMETRY_PAUSED", "x", "GPU_TELEMETRY_PAUSED: waiting for fresh GPU telemetry", 3},
      {"RUNTIME_GUARD_BLOCKED", "x",
       "RUNTIME_GUARD_BLOCKED: ownership or proxy verification failed", 1},
      {"vision_unavailable", "x", "vision_unavailable: local vision encoder unavailable", 1},
      {"vision_memory_pressure", "x",
       "vision_memory_pressure: GPU startup needs 11 GiB free RAM; CPU fallback 12 GiB", 3},
  };
  for (const GuardCase& test : cases) {
    SCOPED_TRACE(test.code);
    ordered_json error = {{"code", test.code}};
    if (!test.message.is_null()) error["message"] = test.message;
    ExactCountContext context =
        engine_context({{"api_key", kCredential}, {"input_token_answers", {refusal(error)}}});
    // Without the managed credential, the refusal would be a plain TokenizerHttp(503) and its code
    // would not be read.
    context.managed_tokenizer = kCredential;
    // 30 s of the 60 s are used up, which leaves room for both waits of a passing state.
    clock_.advance(30s);
    EXPECT_EQ(describe(plan_exact_tokens(context, request_with("x"))),
              "TokenizerResource(\"" + std::string(test.text) + "\")");
    EXPECT_EQ(engine_count_requests(), test.requests);
    EXPECT_EQ(context.guard_retries, test.requests - 1);
  }
}

TEST_F(ExactCounterTest, ACoolingRefusalIsWaitedOutFor2ThenFor5Seconds) {
  ExactCountContext context = engine_context(
      {{"api_key", kCredential},
       {"input_token_answers", {refusal({{"code", "GPU_COOLING"}, {"message", "x"}})}}});
  context.managed_tokenizer = kCredential;
  clock_.advance(30s);
  ASSERT_FALSE(plan_exact_tokens(context, request_with("x")));
  // The waits of 2 s and 5 s are cut into ticks of 250 ms: 8 + 20 = 28 ticks, 7 s in all.
  std::vector<std::chrono::milliseconds> expected(28, 250ms);
  EXPECT_EQ(ticks_, expected);
  EXPECT_EQ(context.retries, 2u);
  EXPECT_EQ(context.tokenizer_calls, 3u);
}

TEST_F(ExactCounterTest, ACoolingRefusalWithFourSecondsLeftFailsAtOnce) {
  ExactCountContext context = engine_context(
      {{"api_key", kCredential},
       {"input_token_answers", {refusal({{"code", "GPU_COOLING"}, {"message", "x"}})}}});
  context.managed_tokenizer = kCredential;
  // 4 s are left and the first wait would take 2 s, yet no tick is recorded: a wait needs more
  // time left than its own length.
  clock_.advance(56s);
  EXPECT_EQ(describe(plan_exact_tokens(context, request_with("x"))),
            R"(TokenizerResource("GPU_COOLING: model retained while P100 cools"))");
  EXPECT_TRUE(ticks_.empty());
  EXPECT_EQ(engine_count_requests(), 1u);
}

// A list of pauses, ended by a count when one is given. The engine repeats its last answer, so
// without a count the pauses go on without end.
ordered_json ram_pauses(std::size_t pauses, std::optional<int> then_count) {
  ordered_json answers = ordered_json::array();
  for (std::size_t i = 0; i < pauses; ++i) {
    answers.push_back(refusal({{"code", "RAM_PRESSURE"}, {"message", kRamPause}}));
  }
  if (then_count) answers.push_back({{"input_tokens", *then_count}});
  return {{"api_key", kCredential}, {"input_token_answers", answers}};
}

TEST_F(ExactCounterTest, RamPressureIsWaitedOut24TimesWithoutUsingUpTheDeadline) {
  ExactCountContext context = engine_context(ram_pauses(24, 7));
  context.managed_tokenizer = kCredential;
  EXPECT_EQ(describe(plan_exact_tokens(context, request_with("x"))), "7");
  EXPECT_EQ(context.ram_waits, 24u);
  EXPECT_EQ(context.retries, 24u);
  // 24 waits of 5 s, each 20 ticks of 250 ms, make 120 s. That is twice the deadline, so the count
  // succeeds only because paused time is kept apart from active time.
  EXPECT_EQ(context.paused, 120s);
  EXPECT_EQ(ticks_.size(), 24u * 20u);
}

TEST_F(ExactCounterTest, The25thRamPressureAnswerIsReturned) {
  // One scripted pause is enough, because the engine repeats it. The first request and 24 retries
  // make 25.
  ExactCountContext context = engine_context(ram_pauses(1, std::nullopt));
  context.managed_tokenizer = kCredential;
  EXPECT_EQ(describe(plan_exact_tokens(context, request_with("x"))),
            std::string("TokenizerResource(\"") + kRamPause + "\")");
  EXPECT_EQ(engine_count_requests(), 25u);
}

TEST_F(ExactCounterTest, ACancelFlagEndsAWaitAtTheNextTick) {
  ExactCountContext context = engine_context(ram_pauses(1, std::nullopt));
  context.managed_tokenizer = kCredential;
  // A whole wait would take 20 ticks. The flag is set during the third, and no fourth tick
  // follows.
  cancel_at_tick_ = 3;
  EXPECT_EQ(describe(plan_exact_tokens(context, request_with("x"))), "Cancelled");
  EXPECT_EQ(ticks_.size(), 3u);
  EXPECT_EQ(engine_count_requests(), 1u);
  // Once set, nothing more is asked.
  EXPECT_EQ(describe(plan_exact_tokens(context, request_with("y"))), "Cancelled");
  EXPECT_EQ(engine_count_requests(), 1u);
}

TEST_F(ExactCounterTest, RecallPlanningRefusesThe41stRequestBeforeItIsSent) {
  ExactCountContext context = engine_context({}, true);
  for (int i = 0; i < 40; ++i) {
    // The texts differ so that each uses up a request; a repeat would be answered from the memo
    // and not count towards the limit.
    ASSERT_TRUE(plan_exact_tokens(context, request_with("text " + std::to_string(i))));
  }
  EXPECT_EQ(describe(plan_exact_tokens(context, request_with("one more"))), "SearchLimit");
  EXPECT_EQ(engine_count_requests(), 40u);
  // Relaxing raises the limit from 40 to 64 requests for the same run, and the 40 already made
  // still count. The loop therefore gets 24 more before the next refusal.
  context.limits_relaxed = true;
  for (int i = 40; i < 64; ++i) {
    ASSERT_TRUE(plan_exact_tokens(context, request_with("text " + std::to_string(i))));
  }
  EXPECT_EQ(describe(plan_exact_tokens(context, request_with("one more"))), "SearchLimit");
  EXPECT_EQ(engine_count_requests(), 64u);
}

TEST_F(ExactCounterTest, RecallPlanningStopsAfter65SecondsOfActiveTime) {
  ExactCountContext context = engine_context({}, true);
  // This is past the 60 s deadline of a plain run, but recall planning has its own limit of 65 s
  // and reports SearchLimit instead of a time-out.
  clock_.advance(65s);
  EXPECT_EQ(describe(plan_exact_tokens(context, request_with("x"))), "SearchLimit");
  context.limits_relaxed = true;
  // The same candidate is now counted, since the relaxed run has 120 s. The refusal before it left
  // nothing in the memo.
  EXPECT_EQ(describe(plan_exact_tokens(context, request_with("x"))), "1");
}

TEST_F(ExactCounterTest, A9KiBBodyGetsItsPerCallCapClippedToTheTimeLeft) {
  // The member names and the model add to these bytes, so the compact body is a little over 9 KiB.
  const json body = request_with(std::string(9 * 1024, 'a'));
  auto counter = std::make_shared<RecordingCounter>();
  // The contexts share one counter, which records the caps in order, but each has its own memo, so
  // the same body reaches the counter three times.
  ExactCountContext plain = manual_context(counter, false);
  ExactCountContext recall = manual_context(counter, true);
  ExactCountContext late = manual_context(counter, true);
  ASSERT_TRUE(plan_exact_tokens(plain, body));
  ASSERT_TRUE(plan_exact_tokens(recall, body));
  late.limits_relaxed = true;
  // The start is moved back because the clock is shared with the other contexts. With 120 s
  // allowed and 117 s used, 3 s are left, and they replace the cap of 12 s.
  late.started -= 117s;
  ASSERT_TRUE(plan_exact_tokens(late, body));
  EXPECT_EQ(counter->timeouts, (std::vector<std::chrono::milliseconds>{8s, 12s, 3s}));
}

TEST_F(ExactCounterTest, ANativeTimeOutIsRetriedOnceAndOnlyWithACodingScope) {
  const NativeCount timed_out = std::unexpected(ContextBudgetError::timeout("native_call", 1, 9));
  for (const bool coding_scope : {false, true}) {
    SCOPED_TRACE(coding_scope);
    auto counter = std::make_shared<RecordingCounter>();
    counter->answers = {timed_out};
    // The time-out is given for each call, so a retry fails as well and the number of bodies shows
    // how often the planner asked.
    counter->repeat_last = true;
    ExactCountContext context = manual_context(counter, true);
    context.coding_scope = coding_scope;
    const ExactCount counted = plan_exact_tokens(context, request_with("x"));
    ASSERT_FALSE(counted);
    EXPECT_EQ(counted.error().stage, "native_call");
    // Without the scope, the first time-out is returned. With it, a second request is made and its
    // time-out is returned, with no third try.
    EXPECT_EQ(counter->bodies.size(), coding_scope ? 2u : 1u);
    EXPECT_EQ(context.retries, coding_scope ? 1u : 0u);
  }
}

TEST_F(ExactCounterTest, SendsTheCompactCandidateWithTheManagedCredential) {
  ExactCountContext context = engine_context({{"api_key", kCredential}});
  context.managed_tokenizer = kCredential;
  // The members are given out of order, and the sent body has them sorted at both levels: messages
  // before z, content before role.
  const json candidate = json::parse(R"({"z":1,"messages":[{"role":"user","content":"hi"}]})");
  ASSERT_TRUE(plan_exact_tokens(context, candidate));
  const auto requests = engine_requests();
  EXPECT_EQ(requests.at(0).body, R"({"messages":[{"content":"hi","role":"user"}],"z":1})");
  EXPECT_EQ(requests.at(0).headers.at("authorization"), std::string("Bearer ") + kCredential);
}

}  // namespace
}  // namespace vellumo::context
