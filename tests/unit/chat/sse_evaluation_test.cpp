// The relay's side evaluation of engine answers: the completion watch, generated characters,
// usage and timings, native figures, and the edges of SSE line handling.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/json_input.h"
#include "chat/forwarding/native_metrics.h"
#include "chat/relay/output_chars.h"
#include "chat/relay/relay_event.h"
#include "chat/relay/sse_completion.h"
#include "chat/relay/sse_tracking.h"
#include "chat/relay/usage_reader.h"

namespace vellumo::chat {
namespace {

// The chunks go to one watch in order, so a case can split a line anywhere. nullopt means the
// watch must leave that field unset.
struct WatchCase {
  const char* name;
  std::vector<std::string> chunks;
  bool done;
  std::optional<std::string> finish_reason;
  std::optional<std::string> error_code;
};

class CompletionWatchTest : public ::testing::TestWithParam<WatchCase> {};

TEST_P(CompletionWatchTest, ReadsTheTerminalFrameFinishReasonAndErrorCode) {
  // The watch keeps the unfinished line between calls; a new one for each chunk would lose "data:
  // [DO" before "NE]" arrives.
  SseCompletionWatch watch;
  for (const auto& chunk : GetParam().chunks) observe_sse_completion(watch, chunk);
  EXPECT_EQ(watch.done, GetParam().done);
  EXPECT_EQ(watch.finish_reason, GetParam().finish_reason);
  EXPECT_EQ(watch.error_code, GetParam().error_code);
}

// The watch acts on a line when its line feed arrives, which is why "data: [DONE]" alone stays
// pending. A finish reason is taken from a single choice and from known values, so "eos" is
// ignored. An error whose code is a number or contains a space is reported as upstream_sse_error.
// A line padded with 5000 characters is dropped as a whole, without an error code, but the next
// line is read normally.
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

// The first chunk ends inside the string "Hello", so nothing can be counted yet. The second
// completes the line and the count goes from 0 to 5 in one step. The terminal frame adds nothing,
// and the final evaluate_rest must not count the event again.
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

// The tracking accepts "data:" without the space, whereas the completion watch ignores such a
// line. The two readers of the same stream differ here, so a change to the line handling of one
// should not be copied blindly to the other. No total is reported, so it is filled in as 7 + 3 =
// 10.
TEST(SseTracking, DataLineWithoutSpaceIsReadForUsage) {
  SseTracking tracking;
  core::InferenceMetrics metrics;
  track_sse_data(tracking, "data:{\"usage\":{\"prompt_tokens\":7,\"completion_tokens\":3}}\n",
                 true, metrics);
  EXPECT_EQ(metrics.prompt_tokens, 7u);
  EXPECT_EQ(metrics.completion_tokens, 3u);
  EXPECT_EQ(metrics.total_tokens, 10u);
}

// With the stream flag false the chunks are just gathered, since a JSON body cannot be parsed
// before its end. The cut after 20 bytes falls inside the document; figures appear when
// evaluate_rest parses the whole, giving 6 characters for "Hello!".
TEST(SseTracking, NonStreamJsonIsEvaluatedOnceAtTheEnd) {
  SseTracking tracking;
  core::InferenceMetrics metrics;
  const std::string body =
      R"({"choices":[{"message":{"content":"Hello!"}}],"usage":{"prompt_tokens":4,"completion_tokens":2,"total_tokens":6}})";
  track_sse_data(tracking, body.substr(0, 20), false, metrics);
  track_sse_data(tracking, body.substr(20), false, metrics);
  // Neither characters nor usage may show up before the end, otherwise the final evaluation would
  // count them twice.
  EXPECT_EQ(tracking.output_chars, 0u);
  EXPECT_FALSE(metrics.prompt_tokens);
  EXPECT_TRUE(evaluate_rest(tracking, false, metrics));
  EXPECT_EQ(tracking.output_chars, 6u);
  EXPECT_EQ(metrics.prompt_tokens, 4u);
  EXPECT_EQ(metrics.total_tokens, 6u);
}

// One byte is left in the buffer and "é" needs two, so it is not cut in half. The "z" after it
// would fit into the free byte, but the size shows that it is left out too: what follows the cut
// is dropped with it.
TEST(SseTracking, BufferStaysWithinOneMebibyte) {
  SseTracking tracking;
  core::InferenceMetrics metrics;
  track_sse_data(tracking, std::string(SseTracking::kMaxBufferBytes - 1, 'a'), false, metrics);
  track_sse_data(tracking, "\xC3\xA9z", false, metrics);  // "é" no longer fits whole
  EXPECT_EQ(tracking.buffer.size(), SseTracking::kMaxBufferBytes - 1);
  // The gathered bytes are cut short and are no JSON document, so the evaluation reports failure
  // instead of figures.
  EXPECT_FALSE(evaluate_rest(tracking, false, metrics));
}

// The expected values are those of the metrics, not of the event: prompt and total may be derived,
// and nullopt means that the figure stays unknown.
struct UsageCase {
  const char* name;
  const char* event;
  std::optional<std::uint64_t> prompt;
  std::optional<std::uint64_t> completion;
  std::optional<std::uint64_t> total;
};

class UsageTest : public ::testing::TestWithParam<UsageCase> {};

// Both the reported usage and the metrics start empty, so a value that is set can come just from
// this event.
TEST_P(UsageTest, DerivesPromptAndTotalTokens) {
  ReportedUsage reported;
  core::InferenceMetrics metrics;
  read_usage_and_timings(nlohmann::json::parse(GetParam().event), reported, metrics);
  EXPECT_EQ(metrics.prompt_tokens, GetParam().prompt);
  EXPECT_EQ(metrics.completion_tokens, GetParam().completion);
  EXPECT_EQ(metrics.total_tokens, GetParam().total);
}

// A reported total wins over the prompt count: 20 - 5 = 15 replaces the reported 10. Without a
// total it is the sum, 10 + 5 = 15. Cached tokens above the prompt, 12 against 10, contradict each
// other, so no total is made up. From timings, predicted_n gives the completion count, but
// prompt_n is not taken as the prompt size.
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

// The count is in characters, not bytes; the "héllo" case tells them apart.
struct CharsCase {
  const char* name;
  const char* event;
  std::uint64_t chars;
};

class OutputCharsTest : public ::testing::TestWithParam<CharsCase> {};

TEST_P(OutputCharsTest, CountsGeneratedCharacters) {
  EXPECT_EQ(count_output_chars(nlohmann::json::parse(GetParam().event)), GetParam().chars);
}

// Content and reasoning are added up, 2 + 2 = 4. "héllo" counts 5 although it takes 6 bytes in
// UTF-8. Content given as a list may mix objects with a text and bare strings, so {"text":"ab"}
// and "c" make 3. A delta with just a role counts 0.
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

// The figures are consistent when read tokens and reused tokens add up to the prompt. With 60 + 40
// = 100 they are taken; with 59 + 40 = 99 the event is ignored entirely and not taken in part.
TEST(NativeMetrics, ConsistentFiguresAreFinalAndInconsistentOnesIgnored) {
  const auto event = [](int read) {
    return nlohmann::json::parse(
        R"({"vellumo_metrics":{"native_batch":{"slot":0,"prompt_tokens":100,"completion_tokens":20,"reused":40},)"
        R"("native_timings":{"read":)" + std::to_string(read) + R"(,"prompt_ms":500.0,"decode_ms":1000.0}}})");
  };
  // Compared with a default object as a whole, so a single field written before the consistency
  // check would fail the test.
  core::InferenceMetrics ignored;
  read_native_metrics(event(59), ignored);
  EXPECT_EQ(ignored, core::InferenceMetrics{});

  core::InferenceMetrics metrics;
  // The total is 100 + 20 = 120. The prompt rate is based on the evaluated tokens, not the whole
  // prompt: 60 tokens in 500 ms give 120 per second, where 100 tokens would have given 200. The
  // completion rate is 20 tokens in 1000 ms.
  read_native_metrics(event(60), metrics);
  EXPECT_EQ(metrics.prompt_tokens, 100u);
  EXPECT_EQ(metrics.cached_prompt_tokens, 40u);
  EXPECT_EQ(metrics.evaluated_prompt_tokens, 60u);
  EXPECT_EQ(metrics.total_tokens, 120u);
  EXPECT_EQ(metrics.prompt_tokens_per_second, 120.0);
  EXPECT_EQ(metrics.completion_tokens_per_second, 20.0);
  // Marks the rates as settled, in addition to the figures themselves.
  EXPECT_EQ(metrics.native_rates_final, true);
}

// What the relay records of one parsed event.
struct EventRecord {
  std::uint64_t output_chars = 0;
  core::InferenceMetrics metrics;

  // The defaulted comparison covers all members, so a field added here is compared without further
  // work.
  bool operator==(const EventRecord&) const = default;
};

// Runs the three readers on one event with fresh state. Usage comes before the native figures and
// both write to the same metrics, so the order must be the same for the two parses that are
// compared.
EventRecord record_of(const nlohmann::json& event) {
  EventRecord record;
  record.output_chars = count_output_chars(event);
  ReportedUsage reported;
  read_usage_and_timings(event, reported, record.metrics);
  read_native_metrics(event, record.metrics);
  return record;
}

// The brackets sit inside the root object, which adds one level: nested_id(2) holds {"id":[[]],
// ...} and is three levels deep. That is why the case at the limit passes kMaxJsonDepth - 1 and
// the case past it passes kMaxJsonDepth.
std::string nested_id(std::size_t depth) {
  return R"({"id":)" + std::string(depth, '[') + std::string(depth, ']') +
         R"(,"choices":[{"delta":{"content":"x"}}]})";
}

struct RelayEventCase {
  const char* name;
  std::string text;
};

class RelayEventTest : public ::testing::TestWithParam<RelayEventCase> {};

// parse_json_input is the reference, so the cases carry no expected result. parse_relay_event may
// leave members out, but it must accept and refuse the same texts and give the readers the same
// figures.
TEST_P(RelayEventTest, AcceptsWhatTheWholeParseAcceptsAndRecordsTheSame) {
  const auto whole = parse_json_input(GetParam().text);
  const auto event = parse_relay_event(GetParam().text);
  // The message is built just on a mismatch. If the whole parse succeeded then the relay parse
  // must have failed, and the other way round, so error() is always asked of the side that holds
  // an error.
  ASSERT_EQ(event.has_value(), whole.has_value()) << (whole ? event.error() : whole.error());
  if (whole) {
    EXPECT_EQ(record_of(*event), record_of(*whole));
    // record_of does not look at errors, so the presence of this member is compared separately.
    EXPECT_EQ(event->contains("error"), whole->contains("error"));
  }
}

// Several cases put the trouble into a member the readers do not need: a broken literal, a number
// out of range, a byte that is not valid UTF-8, too deep nesting. Leaving a member out must not
// mean leaving it unchecked. With repeated keys the last one counts: usage gives 2 prompt tokens
// and the text is "abc", which is 3 characters.
INSTANTIATE_TEST_SUITE_P(
    Events, RelayEventTest,
    ::testing::Values(
        RelayEventCase{"engine_token",
                       R"({"choices":[{"finish_reason":null,"index":0,"delta":{"content":" tok"}}],)"
                       R"("created":1735,"id":"chatcmpl-1","model":"m","system_fingerprint":"b1",)"
                       R"("object":"chat.completion.chunk"})"},
        RelayEventCase{"final_usage_and_timings",
                       R"({"choices":[{"finish_reason":"stop","index":0,"delta":{}}],"id":"c",)"
                       R"("usage":{"completion_tokens":4,"prompt_tokens":9,"total_tokens":13,)"
                       R"("prompt_tokens_details":{"cached_tokens":2}},"timings":{"prompt_n":7,)"
                       R"("predicted_n":4,"prompt_per_second":310.5,"predicted_per_second":42.25}})"},
        RelayEventCase{"reasoning_and_dropped_log_probabilities",
                       R"({"choices":[{"logprobs":{"content":[{"token":"x","bytes":[120]}]},)"
                       R"("delta":{"reasoning_content":"th\u00e9","content":["a",{"text":"bc"}]}}]})"},
        RelayEventCase{"repeated_keys_keep_the_last",
                       R"({"usage":{"prompt_tokens":1},"id":{"a":[1]},"usage":{"prompt_tokens":2},)"
                       R"("id":3,"choices":[{"text":"a","index":0,"text":"abc"}]})"},
        RelayEventCase{"responses_delta", R"({"type":"response.output_text.delta","delta":"xyz"})"},
        RelayEventCase{"native_figures",
                       R"({"x":1,"vellumo_metrics":{"native_batch":{"slot":0,"prompt_tokens":100,)"
                       R"("completion_tokens":20,"reused":40},"native_timings":{"read":60,)"
                       R"("prompt_ms":500.0,"decode_ms":1000.0}}})"},
        RelayEventCase{"error_event", R"({"id":"e","error":{"code":"busy","message":"m"}})"},
        RelayEventCase{"choices_as_object", R"({"choices":{"delta":{"content":"ab"}}})"},
        RelayEventCase{"array_document", R"([{"choices":[{"delta":{"content":"ab"}}]}])"},
        RelayEventCase{"nesting_at_the_limit_in_a_dropped_member", nested_id(kMaxJsonDepth - 1)},
        RelayEventCase{"nesting_past_the_limit_in_a_dropped_member", nested_id(kMaxJsonDepth)},
        RelayEventCase{"malformed_dropped_member", R"({"id":tru,"choices":[]})"},
        RelayEventCase{"number_overflow_in_a_dropped_member", R"({"created":1e999,"choices":[]})"},
        RelayEventCase{"invalid_utf8_in_a_dropped_member", "{\"id\":\"\xff\",\"choices\":[]}"},
        RelayEventCase{"trailing_text", R"({"choices":[]} x)"}),
    [](const auto& test) { return std::string(test.param.name); });

// What the relay holds after an event stream went through it.
struct StreamRecord {
  bool done = false;
  std::optional<std::string> finish_reason;
  std::optional<std::string> error_code;
  std::uint64_t output_chars = 0;
  core::InferenceMetrics metrics;

  // Lets the split runs be compared with the whole run in one check, metrics included.
  bool operator==(const StreamRecord&) const = default;
};

// Feeds each chunk to the completion watch and to the tracking, which keep separate state about
// unfinished lines. Both are new on each call, so one way of cutting the stream cannot influence
// the next. The views must stay valid until the call returns.
StreamRecord relay_record(const std::vector<std::string_view>& chunks) {
  SseCompletionWatch watch;
  SseTracking tracking;
  StreamRecord record;
  for (const std::string_view chunk : chunks) {
    observe_sse_completion(watch, chunk);
    track_sse_data(tracking, chunk, true, record.metrics);
  }
  // Must come after the last chunk and before the count is copied, since it evaluates what is
  // still in the buffer.
  EXPECT_TRUE(evaluate_rest(tracking, true, record.metrics));
  record.done = watch.done;
  record.finish_reason = watch.finish_reason;
  record.error_code = watch.error_code;
  record.output_chars = tracking.output_chars;
  return record;
}

TEST(RelayEvents, AStreamSplitAtAnyByteRecordsWhatTheWholeStreamRecords) {
  const std::string stream =
      ": ping\r\n\r\n"
      R"(data: {"choices":[{"finish_reason":null,"index":0,"delta":{"role":"assistant"}}],"id":"c"})"
      "\n\n"
      R"(data: {"choices":[{"finish_reason":null,"index":0,"delta":{"content":"H\u00e9\n"}}],"id":"c"})"
      "\r\n\r\n"
      R"(data:{"choices":[{"delta":{"reasoning_content":"hm"}}]})"
      "\n\n"
      R"(data: {"choices":[{"finish_reason":"length","index":0,"delta":{}}],"id":"c",)"
      R"("usage":{"completion_tokens":3,"prompt_tokens":5,"total_tokens":8},)"
      R"("timings":{"prompt_n":5,"predicted_n":3,"predicted_per_second":12.5}})"
      "\n\n"
      "data: [DONE]\n\n";
  // The whole run is checked against fixed values first; otherwise the loop could pass by
  // comparing records that are equally empty.
  const StreamRecord whole = relay_record({stream});
  EXPECT_TRUE(whole.done);
  EXPECT_EQ(whole.finish_reason, "length");
  // "H", "é" and the line feed from the escapes make 3, and the reasoning "hm" adds 2.
  EXPECT_EQ(whole.output_chars, 5u);
  EXPECT_EQ(whole.metrics.total_tokens, 8u);
  // Taken from the timings of the last event, which give the rate directly.
  EXPECT_EQ(whole.metrics.completion_tokens_per_second, 12.5);
  const std::string_view all = stream;
  // Starting at 1 and ending before the size keeps both parts non-empty. The cuts pass through all
  // positions between two bytes, also between CR and LF and inside [DONE].
  for (std::size_t cut = 1; cut < all.size(); ++cut) {
    EXPECT_EQ(relay_record({all.substr(0, cut), all.substr(cut)}), whole) << "cut at " << cut;
    // The second cut is halfway through the rest. At the last position the rest is one byte and 1
    // / 2 is 0, so the middle chunk is empty, which must change nothing.
    const std::size_t second = cut + (all.size() - cut) / 2;
    EXPECT_EQ(relay_record({all.substr(0, cut), all.substr(cut, second - cut), all.substr(second)}),
              whole)
        << "cuts at " << cut << " and " << second;
  }
}

}  // namespace
}  // namespace vellumo::chat
