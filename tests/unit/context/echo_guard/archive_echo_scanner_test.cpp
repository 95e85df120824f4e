// The archive echo scanner: verdicts on generated text, record messages in requests, reply
// fields, and the SSE scanner's independence from how the bytes are chunked.
#include "context/echo_guard/archive_echo_scanner.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "unit/context/echo_guard/archive_echo_fixture.h"

namespace vellumo::context {
namespace {

using nlohmann::json;

const std::string kDigest(64, 'a');
const std::string kConvGroup =
    joined({kConversationMarker, " group: 2 records, 5 original messages"});

struct VerdictCase {
  const char* name;
  std::string text;
  EchoVerdict verdict;
};

class MarkerVerdicts : public ::testing::TestWithParam<VerdictCase> {};

TEST_P(MarkerVerdicts, JudgeGeneratedText) {
  EXPECT_EQ(contains_archive_marker(GetParam().text), GetParam().verdict);
}

INSTANTIATE_TEST_SUITE_P(
    ArchiveEchoScanner, MarkerVerdicts,
    ::testing::Values(
        VerdictCase{"empty", "", EchoVerdict::Undecided},
        VerdictCase{"white_space_only", " \n\t", EchoVerdict::Undecided},
        VerdictCase{"marker_start_after_space", "  [Vellumo historical conv",
                    EchoVerdict::Undecided},
        VerdictCase{"conversation_marker_alone", std::string(kConversationMarker),
                    EchoVerdict::Undecided},
        VerdictCase{"tool_marker_alone", std::string(kToolBatchMarker), EchoVerdict::Undecided},
        VerdictCase{"records_plural", joined({kConversationMarker, "s"}), EchoVerdict::NoEcho},
        VerdictCase{"group_word_arriving", joined({kConversationMarker, " gr"}),
                    EchoVerdict::Undecided},
        VerdictCase{"plain_answer", "Hello", EchoVerdict::NoEcho},
        VerdictCase{"archived_header",
                    joined({kToolBatchMarker, " group: 3 records, 7 original messages; archived]"}),
                    EchoVerdict::Echo},
        VerdictCase{"zero_records_waits_for_digest",
                    joined({kToolBatchMarker, " group: 0 records, 7 original messages; archived]"}),
                    EchoVerdict::Undecided},
        VerdictCase{"zero_records_past_window",
                    joined({kToolBatchMarker, " group: 0 records, 7 original messages; archived]",
                            std::string(2000, 'x')}),
                    EchoVerdict::NoEcho},
        VerdictCase{"full_digest", joined({kConvGroup, ", sha256=", kDigest}), EchoVerdict::Echo},
        VerdictCase{"digest_arriving", joined({kConvGroup, ", sha256=", kDigest.substr(1)}),
                    EchoVerdict::Undecided},
        VerdictCase{"digest_cut_short", joined({kConvGroup, ", sha256=", kDigest.substr(1), "."}),
                    EchoVerdict::NoEcho},
        VerdictCase{"undecided_past_window",
                    joined({kConversationMarker, " group: ", std::string(2100, 'x')}),
                    EchoVerdict::NoEcho},
        VerdictCase{
            "digest_at_any_length",
            joined({kConversationMarker, "; ", std::string(3000, 'x'), " sha256=", kDigest}),
            EchoVerdict::Echo}),
    [](const ::testing::TestParamInfo<VerdictCase>& test_case) { return test_case.param.name; });

TEST(ArchiveEchoScanner, GroupHeadersNeedPositiveDecimalCounts) {
  const std::string head = joined({kConversationMarker, " group: "});
  EXPECT_TRUE(is_archive_group_header(head + "+3 records, 4 original messages; archived] tail"));
  EXPECT_FALSE(is_archive_group_header(head + "-3 records, 4 original messages; archived]"));
  EXPECT_FALSE(is_archive_group_header(head + "3 records, 0 original messages; archived]"));
  EXPECT_FALSE(is_archive_group_header(
      head + "99999999999999999999 records, 4 original messages; archived]"));
  EXPECT_FALSE(is_archive_group_header(" " + head + "3 records, 4 original messages; archived]"));
}

TEST(ArchiveEchoScanner, OnlyAssistantStringContentHoldsARecord) {
  const std::string record = echoed_record();
  const auto body = [](json message) { return json{{"messages", json::array({message})}}; };
  EXPECT_TRUE(messages_contain_archive_record(body({{"role", "assistant"}, {"content", record}})));
  EXPECT_FALSE(messages_contain_archive_record(body({{"role", "user"}, {"content", record}})));
  EXPECT_FALSE(messages_contain_archive_record(body(
      {{"role", "assistant"}, {"content", json::array({{{"type", "text"}, {"text", record}}})}})));
  EXPECT_FALSE(messages_contain_archive_record(
      body({{"role", "assistant"}, {"content", joined({kConversationMarker, " only"})}})));
  EXPECT_FALSE(messages_contain_archive_record(json{{"messages", "x"}}));
}

json delta_frame(json delta, json finish = nullptr) {
  return {{"choices", json::array({{{"delta", std::move(delta)}, {"finish_reason", finish}}})}};
}

TEST(ArchiveEchoScanner, ToolCallsAndFinishReasonsDecideOpenText) {
  const json call = json::array({{{"id", "c1"}, {"function", {{"name", "read"}}}}});
  EchoScanState marked;
  EXPECT_EQ(read_reply_fields(
                marked, delta_frame({{"content", "[Vellumo hist"}, {"tool_calls", call}}), "delta"),
            EchoVerdict::Echo);
  EchoScanState bare;
  EXPECT_EQ(read_reply_fields(bare, delta_frame({{"tool_calls", call}}), "delta"),
            EchoVerdict::NoEcho);
  EXPECT_TRUE(bare.tool_call_seen);

  const auto finished = [](const std::string& content) {
    EchoScanState state;
    const json reply{{"choices", json::array({{{"message", {{"content", content}}},
                                               {"finish_reason", "stop"}}})}};
    return read_reply_fields(state, reply, "message");
  };
  EXPECT_EQ(finished("[Vellumo"), EchoVerdict::NoEcho);
  EXPECT_EQ(finished("[Vellumo historical"), EchoVerdict::Echo);
}

std::string data_line(const json& frame) { return "data: " + frame.dump() + "\n\n"; }

TEST(ArchiveEchoScanner, BothDoneSpellingsEndTheReply) {
  for (const char* done : {"data:[DONE]\n", "data: [DONE]\n"}) {
    EchoScanState state;
    ASSERT_EQ(*scan_sse_frames(state, data_line(delta_frame({{"content", "[Vellumo historical"}}))),
              EchoVerdict::Undecided);
    EXPECT_EQ(*scan_sse_frames(state, done), EchoVerdict::Echo) << done;
  }
}

TEST(ArchiveEchoScanner, CommentsAndEventLinesChangeNothing) {
  EchoScanState state;
  EXPECT_EQ(*scan_sse_frames(state, ": keep-alive\nevent: message\nid: 4\n\n"),
            EchoVerdict::Undecided);
  EXPECT_TRUE(state.content.empty());
  EXPECT_TRUE(state.pending_line.empty());
}

TEST(ArchiveEchoScanner, ErrorFramesAreStoredWithoutVerdict) {
  EchoScanState state;
  const json error{{"error", {{"code", "GPU_COOLING"}, {"message", "cooling"}}}};
  EXPECT_EQ(*scan_sse_frames(state, data_line(error)), EchoVerdict::Undecided);
  ASSERT_TRUE(state.upstream_error);
  EXPECT_EQ((*state.upstream_error)["code"], "GPU_COOLING");
}

TEST(ArchiveEchoScanner, BadFramesGiveTheirTexts) {
  EchoScanState json_state;
  EXPECT_EQ(scan_sse_frames(json_state, "data: {nope\n").error(),
            "invalid SSE JSON in archive probe");
  EchoScanState utf8_state;
  EXPECT_EQ(scan_sse_frames(utf8_state, "data: \xff\n").error(), "invalid SSE UTF-8");
  EchoScanState long_state;
  ASSERT_TRUE(scan_sse_frames(long_state, std::string(kSseLineLimit - 1, 'x')));
  EXPECT_EQ(scan_sse_frames(long_state, "xx").error(), "archive echo probe frame limit");
}

// What a scan leaves behind: the state and the last decided verdict of its chunks.
struct ScanResult {
  std::string content;
  bool echo_seen = false;
  bool tool_call_seen = false;
  bool reasoning_seen = false;
  EchoVerdict verdict = EchoVerdict::Undecided;
  bool operator==(const ScanResult&) const = default;
};

ScanResult scan_chunks(const std::vector<std::string_view>& chunks) {
  EchoScanState state;
  ScanResult result;
  for (const auto chunk : chunks) {
    const auto verdict = scan_sse_frames(state, chunk);
    EXPECT_TRUE(verdict) << verdict.error();
    if (verdict && *verdict != EchoVerdict::Undecided) result.verdict = *verdict;
  }
  result.content = state.content;
  result.echo_seen = state.echo_seen;
  result.tool_call_seen = state.tool_call_seen;
  result.reasoning_seen = state.reasoning_seen;
  return result;
}

// A reply with comments, an event line, CRLF endings, reasoning, multi-byte characters and
// both kinds of verdict-deciding text, as one byte string.
std::string fixture_stream(const std::string& answer) {
  return ": vellumo\r\nevent: chunk\r\n" +
         data_line(delta_frame({{"reasoning_content", "Plan ✓"}})) +
         data_line(delta_frame({{"content", answer.substr(0, 12)}})) +
         "data:" + delta_frame({{"content", answer.substr(12)}}).dump() + "\r\n\r\n" +
         data_line(delta_frame(json::object(), "stop")) + "data: [DONE]\n\n";
}

TEST(ArchiveEchoScanner, AnyChunkingGivesTheSameVerdictAndContent) {
  for (const std::string& answer :
       {echoed_record(), std::string("Grüße — the fix is in place."),
        joined({kToolBatchMarker, " group: 1 records, 2 original messages; archived]"})}) {
    const std::string stream = fixture_stream(answer);
    const ScanResult whole = scan_chunks({stream});
    EXPECT_EQ(whole.content, answer);
    EXPECT_NE(whole.verdict, EchoVerdict::Undecided);
    for (std::size_t split = 0; split <= stream.size(); ++split) {
      const std::string_view view(stream);
      ASSERT_EQ(scan_chunks({view.substr(0, split), view.substr(split)}), whole) << split;
    }
  }
}

}  // namespace
}  // namespace vellumo::context
