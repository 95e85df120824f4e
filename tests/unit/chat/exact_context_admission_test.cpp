// Exact context admission over real loopback HTTP: requests for the local Qwen4 model are
// counted with the test engine's tokenizer routes and admitted only when input plus output
// reserve fits the context window.
#include "chat/admission/exact_context_admission.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "chat_frame_fixture.h"

namespace vellumo::chat {
namespace {

using api::testing::Reply;
using nlohmann::json;
using testing::ChatFrameFixture;

// Unsigned addition wraps, so an input near this value plus a reserve would come out tiny and seem
// to fit a window. The saturation cases below start from here.
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
// Carries no max_tokens, so its output reserve counts as 1. With the 512 input tokens the test
// engine reports by default, the need is 513.
constexpr char kQwen4Body[] =
    R"({"model":"Qwen4-35B-A3B-Uncensored-Q4_K_M","messages":[{"role":"user","content":"hi"}]})";
// The explicit max_tokens becomes the reserve: 512 counted tokens plus 512 gives a need of 1,024.
constexpr char kReserveBody[] = R"({"model":"Qwen4-35B-A3B-Uncensored-Q4_K_M","max_tokens":512,)"
                                R"("messages":[{"role":"user","content":"hi"}]})";

// The need is input plus reserve, plus 1,024 when sliding. The row 64,000 + 512 + 1,024 lands
// exactly on 65,536, and the next input goes one past it. Without saturation, kMax - 1 plus 5
// would wrap round to 3.
TEST(ContextNeed, AddsReserveAndSlidingMarginSaturating) {
  struct Case {
    std::uint64_t input;
    std::optional<std::uint64_t> reserve;
    bool sliding;
    std::uint64_t need;
  };
  const Case cases[] = {
      {512, std::nullopt, false, 513},  // no client reserve counts as 1
      {64'000, 512, true, 65'536},      // sliding adds 1,024
      {64'001, 512, true, 65'537},      {kMax - 1, 5, false, kMax},  // saturates at the reserve
      {kMax, std::nullopt, true, kMax},                              // and at the margin
  };
  for (const Case& c : cases) {
    // The input is streamed into the failure text so that the failing row can be told from the
    // others.
    EXPECT_EQ(context_need(c.input, c.reserve, c.sliding), c.need) << c.input;
  }
}

// The test engine counts every request as `input_tokens()` tokens.
class ExactAdmissionTest : public ChatFrameFixture {
 public:
  // Derived suites override this hook to change how the engine answers a count, while
  // engine_scenario() passes the result to the base fixture.
  virtual nlohmann::ordered_json count_scenario() const { return {{"input_tokens", 512}}; }
  nlohmann::ordered_json engine_scenario() const override { return count_scenario(); }

  // A failed ASSERT leaves only this helper, not the calling test, which then carries on with the
  // old window.
  void set_context_window(std::uint32_t tokens) { ASSERT_TRUE(state_->context_window.set(tokens)); }

  // A body without this path makes get<std::string>() throw on a null value, so a malformed answer
  // fails the test instead of comparing as empty text.
  std::string message_of(const Reply& reply) {
    return json::parse(reply.body())["error"]["message"].get<std::string>();
  }

  // The substring matches the chat and the Responses count routes alike. The total covers
  // everything the engine has seen so far in the test, not just the latest call.
  std::size_t count_requests() {
    std::size_t counted = 0;
    for (const auto& seen : engine_->requests()) {
      counted += seen.target.find("input_tokens") != std::string::npos ? 1 : 0;
    }
    return counted;
  }
};

// The need is 512 + 1 = 513, so a window of 513 is the smallest that admits and 512 the largest
// that refuses.
TEST_F(ExactAdmissionTest, ANeedEqualToTheWindowIsAdmittedOneTokenLessIsRefused) {
  set_context_window(513);
  const Reply admitted = call("chat/completions", kQwen4Body);
  EXPECT_EQ(admitted.result_int(), 200) << admitted.body();
  EXPECT_EQ(count_requests(), 1U);

  set_context_window(512);
  const Reply refused = call("chat/completions", kQwen4Body);
  ASSERT_EQ(refused.result_int(), 400) << refused.body();
  const std::string text =
      "Context admission rejected before generation: 512 input tokens plus output reserve "
      "exceed 512; preserve the original conversation and reduce the active evidence";
  EXPECT_EQ(message_of(refused), text);
  // The answer's own request id selects the log entries, which keeps those of the admitted first
  // call out of the checks below.
  const std::string request_id(refused["x-request-id"]);
  const auto entry = find_entry(request_id, "context_admission", core::LogLevel::error);
  // Must stop the test here, because the next line dereferences the optional.
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->message, text);
  EXPECT_FALSE(find_entry(request_id, "response"));  // the engine never saw it
}

TEST_F(ExactAdmissionTest, TheClientsOutputReserveCounts) {
  set_context_window(1024);
  EXPECT_EQ(call("chat/completions", kReserveBody).result_int(), 200);
  set_context_window(1023);
  EXPECT_EQ(call("chat/completions", kReserveBody).result_int(), 400);
}

TEST_F(ExactAdmissionTest, OtherModelsAndEndpointsAreNotCounted) {
  // Far below the 512 tokens the engine would report. Had either request been counted, it would
  // have been refused, so a 200 shows that admission was skipped.
  set_context_window(16);
  EXPECT_EQ(call("chat/completions").result_int(), 200);  // the engine's own model
  EXPECT_EQ(call("completions", R"({"model":"Qwen4-35B-A3B-Uncensored-Q4_K_M","prompt":"hi"})")
                .result_int(),
            200);
  EXPECT_EQ(count_requests(), 0U);
  for (const auto& entry : log_entries()) {
    EXPECT_NE(entry.stage, "cognitive_router");  // ordinary requests never consult the router
  }
}

TEST_F(ExactAdmissionTest, ABackendThatIsNotTheManagedEngineCannotBeVerified) {
  set_context_window(4096);
  // The URL uses the test engine's own port and the mode is "local", yet the request is refused
  // before any count is asked for. Sharing the port is not enough to pass as the managed engine.
  set_backend("local", "http://localhost:" + std::to_string(engine_->port()) + "/v1");
  const Reply reply = call("chat/completions", kQwen4Body);
  EXPECT_EQ(reply.result_int(), 503);
  EXPECT_EQ(message_of(reply), "Cannot verify local Qwen4 worker identity");
  EXPECT_EQ(count_requests(), 0U);
}

// The test engine's count answers for one case.
class ScriptedCountTest : public ExactAdmissionTest,
                          public ::testing::WithParamInterface<nlohmann::ordered_json> {
 public:
  nlohmann::ordered_json count_scenario() const override { return GetParam(); }
};

TEST_P(ScriptedCountTest, NoUsableCountAnswers503AndStartsNoInference) {
  // Leaves ample room for a 513-token need, so the refusal can only come from the missing count
  // and not from the size.
  set_context_window(4096);
  const Reply reply = call("chat/completions", kQwen4Body);
  ASSERT_EQ(reply.result_int(), 503) << reply.body();
  EXPECT_EQ(message_of(reply),
            "Exact context admission unavailable; original request retained, inference not "
            "started");
  const std::string request_id(reply["x-request-id"]);
  const auto entry = find_entry(request_id, "context_admission", core::LogLevel::error);
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->message, "Native exact token count unavailable; inference not started");
  // No "response" entry means the request ended at admission. The client's text and the logged
  // text differ on purpose of this check, so both are compared in full.
  EXPECT_FALSE(find_entry(request_id, "response"));
}

// Three ways to have no count: a server error, a count of zero, and 404 from both routes. Zero has
// to be rejected explicitly, since 0 + 1 would fit the window and admit the request.
INSTANTIATE_TEST_SUITE_P(
    Unavailable, ScriptedCountTest,
    ::testing::Values(
        nlohmann::ordered_json{{"input_token_answers", json::array({{{"status", 500}}})}},
        nlohmann::ordered_json{{"input_token_answers", json::array({{{"input_tokens", 0}}})}},
        // a count route the engine lacks, and no Responses count either
        nlohmann::ordered_json{
            {"input_token_answers", json::array({{{"status", 404}}})},
            {"responses_input_token_answers", json::array({{{"status", 404}}})}}));

class FallbackCountTest : public ExactAdmissionTest {
 public:
  // The 404 stands for a missing chat count route, and the 512 comes from the Responses route
  // alone.
  nlohmann::ordered_json count_scenario() const override {
    return {{"input_token_answers", json::array({{{"status", 404}}})},
            {"responses_input_token_answers", json::array({{{"input_tokens", 512}}})}};
  }
};

TEST_F(FallbackCountTest, AnEngineWithoutTheChatCountRouteIsCountedThroughTheResponsesRoute) {
  // Exactly 512 + 1, so any fallback count above 512 would turn the 200 into a refusal.
  set_context_window(513);
  const Reply reply = call("chat/completions", kQwen4Body);
  EXPECT_EQ(reply.result_int(), 200) << reply.body();
  std::vector<std::string> counted;
  for (const auto& seen : engine_->requests()) {
    if (seen.target.find("input_tokens") != std::string::npos) {
      counted.push_back(seen.target);
    }
  }
  // ElementsAre fixes both order and number: the chat route is tried first, the Responses route
  // second, and neither is asked twice.
  EXPECT_THAT(counted, ::testing::ElementsAre("/v1/chat/completions/input_tokens",
                                              "/v1/responses/input_tokens"));
}

}  // namespace
}  // namespace vellumo::chat
