// The planner's native count against the test engine: counts, the Responses fallback, guard
// refusals of the managed engine, and every failure's variant.
#include "context/counting/native_input_tokens.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "base/json_write.h"
#include "context/counting/responses_input_items.h"
#include "support/ports.h"
#include "unit/context/count_test_fixture.h"

namespace vellumo::context {
namespace {

using nlohmann::ordered_json;
using namespace std::chrono_literals;
using Kind = ContextBudgetError::Kind;

constexpr char kResponsesPath[] = "/v1/responses/input_tokens";

// A scripted body is text, so the error object is wrapped in its "error" member and written out
// here.
std::string guard_body(const ordered_json& error) { return ordered_json{{"error", error}}.dump(); }

class NativeCountTest : public CountTest {
 protected:
  // The request is passed twice, as the text to send first and as JSON. The 7 is the call number
  // that a time-out error reports back, and the start time taken here makes its elapsed time cover
  // just this call.
  NativeCount count(std::string url, std::optional<std::string> credential,
                    std::chrono::milliseconds timeout = 10s) {
    return run(native_input_tokens(client(), std::move(url), timeout, to_compact(kChatRequest),
                                   std::move(credential), kChatRequest, 7,
                                   system_clock().monotonic_now()));
  }

  std::vector<std::string> asked_paths() const {
    std::vector<std::string> paths;
    for (const auto& request : engine_requests()) paths.push_back(request.target);
    return paths;
  }
};

// `managed` decides whether the caller passes a credential. The engine is given no key in these
// cases, so the credential changes how the answer is treated, not whether the engine accepts the
// request.
struct NativeCase {
  const char* name;
  ordered_json scenario;
  bool managed;
  NativeCount expected;
  std::vector<std::string> asked;
};

class NativeCounts : public NativeCountTest, public ::testing::WithParamInterface<NativeCase> {};

TEST_P(NativeCounts, AnswerTheCountOrTheVariantOfTheFailure) {
  const NativeCase& test = GetParam();
  start_engine(test.scenario);
  const NativeCount counted = count(
      engine_url(kChatPath), test.managed ? std::optional<std::string>(kCredential) : std::nullopt);
  // Both sides are compared as text, which covers an error's variant together with its payload and
  // makes a failed case readable.
  EXPECT_EQ(describe(counted), describe(test.expected));
  EXPECT_EQ(asked_paths(), test.asked);
}

ordered_json chat_answers(ordered_json answers) { return {{"input_token_answers", answers}}; }

// A 503 with a guard error as its body. With a credential, a known code becomes TokenizerResource
// with a text of its own; an unknown code, a code that is not a string or a body that is not JSON
// stays TokenizerHttp(503). For RAM_PRESSURE the message decides: the temporary pause keeps its
// text, and a refusal without a message gets the safety stop text. Without a credential, even a
// known code stays a plain 503.
ordered_json refusal(const ordered_json& error) {
  return chat_answers({{{"status", 503}, {"body", guard_body(error)}}});
}

// Lets a case name an error where a NativeCount is expected; std::unexpected converts to its error
// state.
NativeCount failed(ContextBudgetError error) { return std::unexpected(error); }

const std::vector<std::string> kChatOnly = {kChatPath};
const std::vector<std::string> kWithFallback = {kChatPath, kResponsesPath};

// 4294967295 is the largest count accepted: one more is an invalid response, as are zero, 5.5 and
// a body that is not JSON. A 404 or 405 from the chat route leads to the Responses route when
// there is no credential, and the result is then whatever that route gives, so a 405 followed by a
// 500 reports 500. With a credential the same 404 or 405 is returned without asking a second
// route.
INSTANTIATE_TEST_SUITE_P(
    Native, NativeCounts,
    ::testing::Values(
        NativeCase{"count", chat_answers({{{"input_tokens", 42}}}), false, 42u, kChatOnly},
        NativeCase{"largest_count", chat_answers({{{"input_tokens", 4294967295u}}}), true,
                   4294967295u, kChatOnly},
        NativeCase{"count_too_large", chat_answers({{{"input_tokens", 4294967296ull}}}), false,
                   failed(ContextBudgetError::of(Kind::TokenizerInvalidResponse)), kChatOnly},
        NativeCase{"zero", chat_answers({{{"input_tokens", 0}}}), false,
                   failed(ContextBudgetError::of(Kind::TokenizerInvalidResponse)), kChatOnly},
        NativeCase{"not_json", chat_answers({{{"body", "tokens: 5"}}}), false,
                   failed(ContextBudgetError::of(Kind::TokenizerInvalidResponse)), kChatOnly},
        NativeCase{"fractional", chat_answers({{{"body", R"({"input_tokens":5.5})"}}}), false,
                   failed(ContextBudgetError::of(Kind::TokenizerInvalidResponse)), kChatOnly},
        NativeCase{"no_chat_endpoint",
                   {{"input_token_answers", {{{"status", 404}}}},
                    {"responses_input_token_answers", {{{"input_tokens", 9}}}}},
                   false,
                   9u,
                   kWithFallback},
        NativeCase{"chat_method_refused_then_fallback_fails",
                   {{"input_token_answers", {{{"status", 405}}}},
                    {"responses_input_token_answers", {{{"status", 500}}}}},
                   false,
                   failed(ContextBudgetError::http(500)),
                   kWithFallback},
        NativeCase{"fallback_zero",
                   {{"input_token_answers", {{{"status", 404}}}},
                    {"responses_input_token_answers", {{{"input_tokens", 0}}}}},
                   false,
                   failed(ContextBudgetError::of(Kind::TokenizerInvalidResponse)),
                   kWithFallback},
        NativeCase{"managed_no_chat_endpoint", chat_answers({{{"status", 404}}}), true,
                   failed(ContextBudgetError::http(404)), kChatOnly},
        NativeCase{"managed_method_refused", chat_answers({{{"status", 405}}}), true,
                   failed(ContextBudgetError::http(405)), kChatOnly},
        NativeCase{"guard_cooling", refusal({{"code", "GPU_COOLING"}, {"message", "x"}}), true,
                   failed(ContextBudgetError::resource_refusal(
                       "GPU_COOLING: model retained while P100 cools")),
                   kChatOnly},
        NativeCase{
            "guard_ram_pause",
            refusal({{"code", "RAM_PRESSURE"},
                     {"message", "RAM_PRESSURE: temporarily paused; retry after RAM recovers"}}),
            true,
            failed(ContextBudgetError::resource_refusal(
                "RAM_PRESSURE: temporarily paused; retry after RAM recovers")),
            kChatOnly},
        NativeCase{"guard_ram_stop", refusal({{"code", "RAM_PRESSURE"}}), true,
                   failed(ContextBudgetError::resource_refusal(
                       "RAM_PRESSURE: native safety stop or unverified admission pause")),
                   kChatOnly},
        NativeCase{"guard_unknown_code", refusal({{"code", "MODEL_NOT_READY"}}), true,
                   failed(ContextBudgetError::http(503)), kChatOnly},
        NativeCase{"guard_code_not_text", refusal({{"code", 503}}), true,
                   failed(ContextBudgetError::http(503)), kChatOnly},
        NativeCase{"guard_not_json", chat_answers({{{"status", 503}, {"body", "busy"}}}), true,
                   failed(ContextBudgetError::http(503)), kChatOnly},
        NativeCase{"unmanaged_refusal", refusal({{"code", "GPU_COOLING"}}), false,
                   failed(ContextBudgetError::http(503)), kChatOnly},
        NativeCase{"too_many_requests", chat_answers({{{"status", 429}}}), true,
                   failed(ContextBudgetError::http(429)), kChatOnly}),
    [](const auto& test_case) { return std::string(test_case.param.name); });

TEST_F(NativeCountTest, FallsBackWithTheConvertedBodyAndWithoutTheCredential) {
  start_engine({{"input_token_answers", {{{"status", 404}}}}});
  // Only the chat route is scripted, so the 3 is the test engine's own count on the Responses
  // route.
  ASSERT_EQ(describe(count(engine_url(kChatPath), std::nullopt)), "3");

  const auto requests = engine_requests();
  // This must be an ASSERT, because the lines below index both requests.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].body, to_compact(kChatRequest));
  EXPECT_EQ(requests[1].target, kResponsesPath);
  EXPECT_EQ(requests[1].body, to_compact(to_responses_input_items(kChatRequest)));
  EXPECT_EQ(requests[1].headers.at("content-type"), "application/json");
  EXPECT_FALSE(requests[1].headers.contains("authorization"));
}

TEST_F(NativeCountTest, SendsTheManagedCredentialAsBearerToken) {
  // The engine demands this credential, so the count also shows that it was accepted.
  start_engine({{"api_key", kCredential}});
  EXPECT_EQ(describe(count(engine_url(kChatPath), kCredential)), "3");
  EXPECT_EQ(engine_requests().at(0).headers.at("authorization"),
            std::string("Bearer ") + kCredential);
}

TEST_F(NativeCountTest, ARequestOutlivingItsTimeOutIsANativeCallTimeOut) {
  // The answer is delayed by 5000 ms against a time-out of 200 ms, so the time-out comes first by
  // a wide margin.
  start_engine(chat_answers({{{"input_tokens", 5}, {"delay_ms", 5000}}}));
  const NativeCount counted = count(engine_url(kChatPath), std::nullopt, 200ms);
  // Reading error() from a result that holds a count is undefined, so the test must stop here if a
  // count came back.
  ASSERT_FALSE(counted) << describe(counted);
  EXPECT_EQ(counted.error().kind, Kind::TokenizerTimeout);
  EXPECT_EQ(counted.error().stage, "native_call");
  // The 7 is the call number handed over by count(), passed through unchanged.
  EXPECT_EQ(counted.error().calls, 7u);
  // Just a lower bound is checked, because this test runs on the real clock and a busy machine
  // adds to the time.
  EXPECT_GE(counted.error().elapsed_ms, 200u);
}

TEST_F(NativeCountTest, AnEngineThatCannotBeReachedIsUnavailable) {
  // No engine is started, so the URL is built by hand. The planner's count tells this failure from
  // a time-out, while the one-shot count reports both as transport.
  const std::string url =
      "http://127.0.0.1:" + std::to_string(testing::ephemeral_loopback_port()) + kChatPath;
  EXPECT_EQ(describe(count(url, std::nullopt)), "TokenizerUnavailable");
}

}  // namespace
}  // namespace vellumo::context
