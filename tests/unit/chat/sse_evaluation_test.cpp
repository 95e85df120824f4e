// The relay's side evaluation of engine answers: the completion watch, generated characters,
// usage and timings, native figures, and the edges of SSE line handling.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "chat/forwarding/native_metrics.h"
#include "chat/relay/output_chars.h"
#include "chat/relay/sse_completion.h"
#include "chat/relay/sse_tracking.h"
#include "chat/relay/usage_reader.h"

namespace vellumo::gateway {
namespace {

struct WatchCase {
  const char* name;
  std::vector<std::string> chunks;
  bool done;
  std::optional<std::string> finish_reason;
  std::optional<std::string> error_code;
};

class CompletionWatchTest : public ::testing::TestWithParam<WatchCase> {};

TEST_P(CompletionWatchTest, ReadsTheTerminalFrameFinishReasonAndErrorCode) {
  SseCompletionWatch watch;
  for (const auto& chunk : GetParam().chunks) observe_sse_completion(watch, chunk);
  EXPECT_EQ(watch.done, GetParam().done);
  EXPECT_EQ(watch.finish_reason, GetParam().finish_reason);
  EXPECT_EQ(watch.error_code, GetParam().error_code);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, CompletionWatchTest,
    ::testing::Values(
        WatchCase{"done_with_crlf", {"data: [DONE]\r\n"}, true, std::nullopt, std::nullopt},
        WatchCase{"done_split_across_chunks", {"data: [DO", "NE]\n"}, true, std::nullopt, std::nullopt},
        WatchCase{"done_without_line_feed_is_pending", {"data: [DONE]"}, false, std::nullopt, std::nullopt},
        WatchCase{"finish_reason_of_single_choice",
                  {"data: {\"choices\":[{\"index\":0,\"finish_reason\":\"length\"}]}\n"}, false,
                  "length", std::nullopt},
        WatchCase{"two_choices_give_no_finish_reason",
                  {"data: {\"choices\":[{\"index\":0,\"finish_reason\":\"stop\"},"
                   "{\"index\":1,\"finish_reason\":\"stop\"}]}\n"},
                  false, std::nullopt, std::nullopt},
        WatchCase{"unknown_finish_reason_ignored",
                  {"data: {\"choices\":[{\"index\":0,\"finish_reason\":\"eos\"}]}\n"}, false,
                  std::nullopt, std::nullopt},
        WatchCase{"error_code_text", {"data: {\"error\":{\"code\":\"rate_limit_1\"}}\n"}, false,
                  std::nullopt, "rate_limit_1"},
        WatchCase{"numeric_error_code", {"data: {\"error\":{\"code\":500,\"message\":\"x\"}}\n"},
                  false, std::nullopt, "upstream_sse_error"},
        WatchCase{"error_code_with_bad_characters", {"data: {\"error\":{\"code\":\"bad code\"}}\n"},
                  false, std::nullopt, "upstream_sse_error"},
        WatchCase{"null_error_ignored", {"data: {\"error\":null}\n"}, false, std::nullopt, std::nullopt},
        WatchCase{"data_without_space_not_watched", {"data:{\"error\":{\"code\":\"x\"}}\n"}, false,
                  std::nullopt, std::nullopt},
        WatchCase{"overlong_line_dropped_up_to_its_line_feed",
                  {"data: {\"error\":{\"code\":\"x\",\"pad\":\"" + std::string(5000, 'a') + "\"}}\n",
                   "data: [DONE]\n"},
                  true, std::nullopt, std::nullopt}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(SseTracking, EventSplitAcrossChunksIsEvaluatedOnceWhenItsLineFeedArrives) {
  SseTracking tracking;
  core::InferenceMetrics metrics;
  track_sse_data(tracking, "data: {\"choices\":[{\"delta\":{\"content\":\"Hel", true, metrics);
  EXPECT_EQ(tracking.output_chars, 0u);
  track_sse_data(tracking, "lo\"}}]}\n\n", true, metrics);
  EXPECT_EQ(tracking.output_chars, 5u);
  track_sse_data(tracking, "data: [DONE]\n\n", true, metrics);
  EXPECT_EQ(tracking.output_chars, 5u);
  EXPECT_TRUE(evaluate_rest(tracking, true, metrics));
  EXPECT_EQ(tracking.output_chars, 5u);
}

TEST(SseTracking, DataLineWithoutSpaceIsReadForUsage) {
  SseTracking tracking;
  core::InferenceMetrics metrics;
  track_sse_data(tracking, "data:{\"usage\":{\"prompt_tokens\":7,\"completion_tokens\":3}}\n",
                 true, metrics);
  EXPECT_EQ(metrics.prompt_tokens, 7u);
  EXPECT_EQ(metrics.completion_tokens, 3u);
  EXPECT_EQ(metrics.total_tokens, 10u);
}

TEST(SseTracking, NonStreamJsonIsEvaluatedOnceAtTheEnd) {
  SseTracking tracking;
  core::InferenceMetrics metrics;
  const std::string body =
      R"({"choices":[{"message":{"content":"Hello!"}}],"usage":{"prompt_tokens":4,"completion_tokens":2,"total_tokens":6}})";
  track_sse_data(tracking, body.substr(0, 20), false, metrics);
  track_sse_data(tracking, body.substr(20), false, metrics);
  EXPECT_EQ(tracking.output_chars, 0u);
  EXPECT_FALSE(metrics.prompt_tokens);
  EXPECT_TRUE(evaluate_rest(tracking, false, metrics));
  EXPECT_EQ(tracking.output_chars, 6u);
  EXPECT_EQ(metrics.prompt_tokens, 4u);
  EXPECT_EQ(metrics.total_tokens, 6u);
}

TEST(SseTracking, BufferStaysWithinOneMebibyte) {
  SseTracking tracking;
  core::InferenceMetrics metrics;
  track_sse_data(tracking, std::string(SseTracking::kMaxBufferBytes - 1, 'a'), false, metrics);
  track_sse_data(tracking, "\xC3\xA9z", false, metrics);  // "é" no longer fits whole
  EXPECT_EQ(tracking.buffer.size(), SseTracking::kMaxBufferBytes - 1);
  EXPECT_FALSE(evaluate_rest(tracking, false, metrics));
}

struct UsageCase {
  const char* name;
  const char* event;
  std::optional<std::uint64_t> prompt;
  std::optional<std::uint64_t> completion;
  std::optional<std::uint64_t> total;
};

class UsageTest : public ::testing::TestWithParam<UsageCase> {};

TEST_P(UsageTest, DerivesPromptAndTotalTokens) {
  ReportedUsage reported;
  core::InferenceMetrics metrics;
  read_usage_and_timings(nlohmann::json::parse(GetParam().event), reported, metrics);
  EXPECT_EQ(metrics.prompt_tokens, GetParam().prompt);
  EXPECT_EQ(metrics.completion_tokens, GetParam().completion);
  EXPECT_EQ(metrics.total_tokens, GetParam().total);
}

INSTANTIATE_TEST_SUITE_P(
    Events, UsageTest,
    ::testing::Values(
        UsageCase{"total_minus_completion",
                  R"({"usage":{"prompt_tokens":10,"completion_tokens":5,"total_tokens":20}})", 15, 5, 20},
        UsageCase{"total_filled_in", R"({"usage":{"prompt_tokens":10,"completion_tokens":5}})", 10, 5, 15},
        UsageCase{"cached_above_prompt_leaves_total_unknown",
                  R"({"usage":{"prompt_tokens":10,"completion_tokens":5,"prompt_tokens_details":{"cached_tokens":12}}})",
                  10, 5, std::nullopt},
        UsageCase{"negative_count_ignored", R"({"usage":{"prompt_tokens":-3}})", std::nullopt,
                  std::nullopt, std::nullopt},
        UsageCase{"timings_give_completion", R"({"timings":{"prompt_n":8,"predicted_n":4}})",
                  std::nullopt, 4, std::nullopt}),
    [](const auto& test) { return std::string(test.param.name); });

struct CharsCase {
  const char* name;
  const char* event;
  std::uint64_t chars;
};

class OutputCharsTest : public ::testing::TestWithParam<CharsCase> {};

TEST_P(OutputCharsTest, CountsGeneratedCharacters) {
  EXPECT_EQ(count_output_chars(nlohmann::json::parse(GetParam().event)), GetParam().chars);
}

INSTANTIATE_TEST_SUITE_P(
    Events, OutputCharsTest,
    ::testing::Values(
        CharsCase{"delta_content_and_reasoning",
                  R"({"choices":[{"delta":{"content":"ab","reasoning_content":"cd"}}]})", 4},
        CharsCase{"message_when_no_delta", R"({"choices":[{"message":{"content":"héllo"}}]})", 5},
        CharsCase{"choice_text", R"({"choices":[{"text":"abc"}]})", 3},
        CharsCase{"responses_delta", R"({"type":"response.output_text.delta","delta":"xyz"})", 3},
        CharsCase{"content_parts", R"({"choices":[{"delta":{"content":[{"text":"ab"},"c"]}}]})", 3},
        CharsCase{"nothing_generated", R"({"choices":[{"delta":{"role":"assistant"}}]})", 0}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(NativeMetrics, ConsistentFiguresAreFinalAndInconsistentOnesIgnored) {
  const auto event = [](int read) {
    return nlohmann::json::parse(
        R"({"vellumo_metrics":{"native_batch":{"slot":0,"prompt_tokens":100,"completion_tokens":20,"reused":40},)"
        R"("native_timings":{"read":)" + std::to_string(read) + R"(,"prompt_ms":500.0,"decode_ms":1000.0}}})");
  };
  core::InferenceMetrics ignored;
  read_native_metrics(event(59), ignored);
  EXPECT_EQ(ignored, core::InferenceMetrics{});

  core::InferenceMetrics metrics;
  read_native_metrics(event(60), metrics);
  EXPECT_EQ(metrics.prompt_tokens, 100u);
  EXPECT_EQ(metrics.cached_prompt_tokens, 40u);
  EXPECT_EQ(metrics.evaluated_prompt_tokens, 60u);
  EXPECT_EQ(metrics.total_tokens, 120u);
  EXPECT_EQ(metrics.prompt_tokens_per_second, 120.0);
  EXPECT_EQ(metrics.completion_tokens_per_second, 20.0);
  EXPECT_EQ(metrics.native_rates_final, true);
}

}  // namespace
}  // namespace vellumo::gateway
