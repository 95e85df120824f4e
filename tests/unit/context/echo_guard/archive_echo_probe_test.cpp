// The bounded archive echo probe against the test engine: its byte bound, its deadlines, the
// reasoning pass and the verdicts of whole and streamed replies.
#include "context/echo_guard/archive_echo_probe.h"

#include <gtest/gtest.h>

#include <boost/asio/this_coro.hpp>

#include <chrono>
#include <string>

#include "unit/context/echo_guard/archive_echo_fixture.h"

namespace vellumo::context {
namespace {

using nlohmann::ordered_json;
using namespace std::chrono_literals;

// Short waits, so that a deadline passes long before the engine's scripted delays.
ArchiveEchoTiming short_waits() {
  ArchiveEchoTiming timing;
  timing.first_content = 200ms;
  timing.undecided = 200ms;
  timing.drain = 2s;
  return timing;
}

class ArchiveEchoProbeTest : public ArchiveEchoTest {
 protected:
  // Asks the engine for a chat answer and probes it. The rest of the body is dropped on the
  // strand it is read on; `rest_left` says whether there was one.
  Result<ArchiveProbeOutcome> probe(bool stream, ArchiveEchoTiming timing = short_waits()) {
    return run(probe_answer(shared_client(), engine_base(), stream, timing, rest_left_));
  }

  bool rest_left_ = false;

  static boost::asio::awaitable<Result<ArchiveProbeOutcome>> probe_answer(
      std::shared_ptr<HttpClient> http, std::string base, bool stream, ArchiveEchoTiming timing,
      bool& rest_left) {
    HttpRequest request;
    request.method = "POST";
    request.url = base + "/chat/completions";
    request.headers = {{"Content-Type", "application/json"}};
    request.body = nlohmann::json{
        {"messages", {{{"role", "user"}, {"content", "go on"}}}},
        {"stream",
         stream}}.dump();
    auto body = co_await http->stream(std::move(request));
    if (!body) co_return std::unexpected(body.error());
    auto head = co_await body->headers();
    if (!head) co_return std::unexpected(head.error());
    auto reader = std::make_unique<chat::UpstreamReader>(co_await boost::asio::this_coro::executor,
                                                         std::move(*body));
    auto outcome =
        co_await validate_archive_echo_prefix(std::move(*head), std::move(reader), timing);
    rest_left = outcome && outcome->rest;
    if (outcome) outcome->rest.reset();
    co_return outcome;
  }
};

// A whole completion padded with white space to exactly `size` bytes.
std::string completion_of_size(std::size_t size) {
  std::string body =
      R"({"choices":[{"finish_reason":"stop","message":{"content":"Done.","role":"assistant"}}]})";
  body.resize(size, ' ');
  return body;
}

TEST_F(ArchiveEchoProbeTest, AWholeReplyOfTheBoundPassesAndOneByteMoreFails) {
  start_engine(
      {{"answers", ordered_json::array(
                       {{{"status", 201}, {"body", completion_of_size(kProbeBufferLimit)}},
                        {{"status", 201}, {"body", completion_of_size(kProbeBufferLimit + 1)}}})}});
  const auto within = probe(false);
  ASSERT_TRUE(within) << within.error();
  EXPECT_FALSE(within->echo);
  std::string held;
  for (const auto& chunk : within->held_chunks) held += chunk;
  EXPECT_EQ(held, completion_of_size(kProbeBufferLimit));
  const auto beyond = probe(false);
  ASSERT_FALSE(beyond);
  EXPECT_EQ(beyond.error(), "archive echo probe exceeded bounded buffer");
}

TEST_F(ArchiveEchoProbeTest, AWholeReplyThatIsNotJsonGivesItsText) {
  start_engine(
      {{"answers", ordered_json::array({{{"status", 201}, {"body", "{\"choices\": ["}}})}});
  const auto probed = probe(false);
  ASSERT_FALSE(probed);
  EXPECT_EQ(probed.error(), "invalid JSON completion in archive echo probe");
}

TEST_F(ArchiveEchoProbeTest, WholeRepliesAreJudgedAsOneCompletion) {
  start_engine({{"answers", ordered_json::array({{{"pieces", {echoed_record()}}},
                                                 {{"pieces", {"All tests pass."}}}})}});
  const auto echoed = probe(false);
  ASSERT_TRUE(echoed) << echoed.error();
  EXPECT_TRUE(echoed->echo);
  const auto answered = probe(false);
  ASSERT_TRUE(answered) << answered.error();
  EXPECT_FALSE(answered->echo);
}

TEST_F(ArchiveEchoProbeTest, ASilentStreamIsPassedOnWithItsScanState) {
  start_engine({{"answers", ordered_json::array({{{"first_token_delay_ms", 20000}}})}});
  const auto probed = probe(true);
  ASSERT_TRUE(probed) << probed.error();
  EXPECT_FALSE(probed->echo);
  EXPECT_TRUE(probed->held_chunks.empty());
  EXPECT_TRUE(probed->scan.has_value());
  EXPECT_TRUE(rest_left_);
}

TEST_F(ArchiveEchoProbeTest, ContentHeldUndecidedTimesOut) {
  start_engine(
      {{"answers", ordered_json::array({{{"pieces", {"[Vellumo historical", " conversation"}},
                                         {"first_token_delay_ms", 0},
                                         {"chunk_delay_ms", 20000}}})}});
  const auto probed = probe(true);
  ASSERT_FALSE(probed);
  EXPECT_EQ(probed.error(), "archive echo prefix validation timed out");
}

TEST_F(ArchiveEchoProbeTest, AReasoningOnlyStartIsPassedOn) {
  start_engine({{"answers", ordered_json::array(
                                {{{"pieces", {"", "Hello"}},
                                  {"stream_deltas", {{{"reasoning_content", "Checking the tree"}}}},
                                  {"first_token_delay_ms", 0},
                                  {"chunk_delay_ms", 20000}}})}});
  const auto probed = probe(true);
  ASSERT_TRUE(probed) << probed.error();
  EXPECT_FALSE(probed->echo);
  ASSERT_TRUE(probed->scan.has_value());
  EXPECT_TRUE(probed->scan->reasoning_seen);
  EXPECT_FALSE(probed->held_chunks.empty());
}

TEST_F(ArchiveEchoProbeTest, StreamedEchoesAreReadToTheirEnd) {
  start_engine(
      {{"answers", ordered_json::array(
                       {{{"pieces", {echoed_record().substr(0, 30), echoed_record().substr(30)}}},
                        {{"pieces", {"Fixed", " it."}}}})}});
  const auto echoed = probe(true);
  ASSERT_TRUE(echoed) << echoed.error();
  EXPECT_TRUE(echoed->echo);
  std::string held;
  for (const auto& chunk : echoed->held_chunks) held += chunk;
  EXPECT_TRUE(held.ends_with("data: [DONE]\n\n")) << held;
  EXPECT_FALSE(rest_left_);  // read to its end
  const auto answered = probe(true);
  ASSERT_TRUE(answered) << answered.error();
  EXPECT_FALSE(answered->echo);
}

}  // namespace
}  // namespace vellumo::context
