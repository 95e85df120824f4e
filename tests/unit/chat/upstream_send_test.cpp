// Sending a request to the inference backend: the gateway's headers as the test engine receives
// them over loopback HTTP, transport failures, the ticket's cancellation racing a pending
// answer, the progress ticker and reading a whole error body.
#include "chat/forwarding/upstream_send.h"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>

#include "agents/disk_recall_key.h"
#include "chat/forwarding/upstream_request.h"
#include "support/ports.h"
#include "upstream_fixture.h"

namespace vellumo::chat {
namespace {

using nlohmann::json;
using testing::eventually;
using namespace std::chrono_literals;

// Sixty-four hexadecimal digits, a form that disk_recall_key_digest accepts; the "abc123" row is
// the malformed counterpart.
const std::string kRecallKey = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// Used both to build the request and as the expected value of what the engine received.
json chat_body() {
  return json{{"messages", json::array({{{"role", "user"}, {"content", "Say hello"}}})}};
}

std::string chat_text() { return upstream_body_text(chat_body(), 0); }

// A non-streamed answer that takes about `total_ms` to come.
nlohmann::ordered_json slow_answer(int total_ms) {
  // The total is split over the two pieces: 1'000 gives a delay of 500 ms for each. The integer
  // division drops an odd millisecond.
  return {{"answers", nlohmann::ordered_json::array(
                          {{{"pieces", {"a", "b"}}, {"chunk_delay_ms", total_ms / 2}}})}};
}

class UpstreamSendTest : public testing::UpstreamTest {
 protected:
  // Blocks the test thread until the outcome is there, and aborts the process after kLiveness. A
  // test that has to act while the answer is pending must use spawn and wait instead. Without a
  // ticket there is nothing to cancel the request through.
  UpstreamOutcome send(const std::string& url, UpstreamCredentials credentials = {},
                       std::shared_ptr<api::QueueTicket> ticket = nullptr,
                       std::optional<ProgressTicker> ticker = std::nullopt) {
    return run(send_upstream(std::move(ticket), *state_->http,
                             build_upstream_request(url, credentials, chat_text()),
                             std::move(ticker)));
  }

  // The base ends in a slash on purpose: the engine must still see "/v1/chat/completions", with no
  // doubled slash.
  static std::string chat_url(const vellumo::testing::FakeEngine& engine) {
    return upstream_url("http://127.0.0.1:" + std::to_string(engine.port()) + "/v1/",
                        core::EndpointKind::chat_completions);
  }
};

// An empty optional means the header must be absent, not merely blank. The scope is only a flag
// because its expected value is a digest computed in the test.
struct HeaderCase {
  std::string name;
  UpstreamCredentials credentials;
  std::optional<std::string> authorization;
  std::optional<std::string> runtime_generation;
  bool context_scope = false;
};

// WithParamInterface adds just the parameter. TestWithParam would bring in a second
// ::testing::Test base next to the one UpstreamSendTest already has.
class UpstreamHeadersTest : public UpstreamSendTest,
                            public ::testing::WithParamInterface<HeaderCase> {};

// Keeps a missing header (nullopt) apart from one that was sent with an empty value.
std::optional<std::string> header_of(const vellumo::testing::RecordedRequest& request,
                                     const std::string& name) {
  const auto found = request.headers.find(name);
  if (found == request.headers.end()) {
    return std::nullopt;
  }
  return found->second;
}

TEST_P(UpstreamHeadersTest, ReachTheEngine) {
  auto engine = start_engine();
  const UpstreamOutcome outcome = send(chat_url(engine), GetParam().credentials);
  ASSERT_TRUE(std::holds_alternative<UpstreamAnswer>(outcome));
  EXPECT_EQ(std::get<UpstreamAnswer>(outcome).head.status, 200);

  const auto requests = engine.requests();
  // Must be an ASSERT, since the next line indexes the first request.
  ASSERT_EQ(requests.size(), 1u);
  const auto& received = requests[0];
  EXPECT_EQ(received.target, "/v1/chat/completions");
  // Compared as parsed JSON, so member order and spacing do not matter.
  EXPECT_EQ(json::parse(received.body), chat_body());
  EXPECT_EQ(header_of(received, "content-type"), "application/json");
  EXPECT_EQ(header_of(received, "authorization"), GetParam().authorization);
  EXPECT_EQ(header_of(received, "x-vellumo-runtime-generation"), GetParam().runtime_generation);
  // The header carries the digest of the recall key, never the key itself.
  const std::optional<std::string> scope =
      GetParam().context_scope ? std::optional(agents::disk_recall_key_digest(kRecallKey).value())
                               : std::nullopt;
  EXPECT_EQ(header_of(received, "x-vellumo-context-scope"), scope);
}

// A key of only spaces sends no Authorization header, and "  sk-local-1\t " is sent trimmed. The
// context scope needs both harness_recall and a well-formed key; the last two rows each break one
// of these conditions and expect no header.
INSTANTIATE_TEST_SUITE_P(
    Cases, UpstreamHeadersTest,
    ::testing::Values(
        HeaderCase{"KeyOfOnlySpaces", {.api_key = "   "}},
        HeaderCase{"TrimmedKey", {.api_key = "  sk-local-1\t "}, "Bearer sk-local-1"},
        HeaderCase{"RuntimeGeneration", {.runtime_generation = "42"}, std::nullopt, "42"},
        HeaderCase{"HarnessRecallScope",
                   {.sliding_mode = SlidingMode::harness_recall, .recall_key = kRecallKey},
                   std::nullopt,
                   std::nullopt,
                   true},
        HeaderCase{"MalformedRecallKey",
                   {.sliding_mode = SlidingMode::harness_recall, .recall_key = "abc123"}},
        HeaderCase{"OtherSlidingMode",
                   {.sliding_mode = SlidingMode::disk_recall, .recall_key = kRecallKey}}),
    [](const auto& test_info) { return test_info.param.name; });

// Inspects the built request without sending it. The URL loses its outer spaces and both trailing
// slashes before "/completions" is appended. The API key ends up trimmed in bearer_token, which is
// why only three headers are listed.
TEST(UpstreamRequestTest, GatewayHeadersInOrder) {
  const HttpRequest request = build_upstream_request(
      upstream_url(" http://10.0.0.2:9/v1// ", core::EndpointKind::completions),
      {.runtime_generation = "3",
       .sliding_mode = SlidingMode::harness_recall,
       .recall_key = kRecallKey,
       .api_key = " k "},
      upstream_body_text(json{{"prompt", "x"}}, 0));
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.url, "http://10.0.0.2:9/v1/completions");
  EXPECT_EQ(request.body, R"({"prompt":"x"})");
  ASSERT_EQ(request.headers.size(), 3u);
  EXPECT_EQ(request.headers[0].name, "Content-Type");
  EXPECT_EQ(request.headers[1].name, "X-Vellumo-Runtime-Generation");
  EXPECT_EQ(request.headers[2].name, "X-Vellumo-Context-Scope");
  EXPECT_EQ(request.bearer_token, "k");
  EXPECT_FALSE(request.timeout.has_value());
}

// No engine is started on this port. The failed connection must come back as an UpstreamFailed
// value with a text; an exception would surface from send instead.
TEST_F(UpstreamSendTest, ClosedPortFails) {
  const std::uint16_t port = vellumo::testing::ephemeral_loopback_port();
  const UpstreamOutcome outcome =
      send("http://127.0.0.1:" + std::to_string(port) + "/v1/chat/completions");
  ASSERT_TRUE(std::holds_alternative<UpstreamFailed>(outcome));
  EXPECT_FALSE(std::get<UpstreamFailed>(outcome).error.empty());
}

// The cancellation ends the wait for the head itself: the answer would come only after the
// test's time limit.
TEST_F(UpstreamSendTest, CancellationWinsOverAPendingAnswer) {
  // Two pieces of 300 seconds each lie far beyond the 30 seconds of kLiveness, so only the
  // cancellation can end the wait in time.
  auto engine = start_engine(slow_answer(600'000));
  api::QueuePermit permit = running_permit("req-1");
  auto pending =
      spawn(send_upstream(permit.ticket(), *state_->http,
                          build_upstream_request(chat_url(engine), {}, chat_text()), std::nullopt));
  // Cancelling before the engine has recorded the request could take the path where nothing is
  // sent, which CancelledTicketSendsNothing covers.
  ASSERT_TRUE(eventually([&] { return engine.requests().size() == 1; }));
  permit.ticket()->cancel();
  EXPECT_TRUE(std::holds_alternative<UpstreamCancelled>(wait(std::move(pending))));
}

// The outcome alone would not show whether the request went out before the cancellation was
// noticed, so the engine's record is checked as well.
TEST_F(UpstreamSendTest, CancelledTicketSendsNothing) {
  auto engine = start_engine();
  api::QueuePermit permit = running_permit("req-1");
  permit.ticket()->cancel();
  EXPECT_TRUE(
      std::holds_alternative<UpstreamCancelled>(send(chat_url(engine), {}, permit.ticket())));
  EXPECT_TRUE(engine.requests().empty());
}

TEST_F(UpstreamSendTest, TickerRunsWhileTheAnswerIsPending) {
  auto engine = start_engine(slow_answer(1'000));
  // Atomic because the callback runs on the io_context's threads while the test thread reads the
  // count.
  std::atomic<int> ticks{0};
  const UpstreamOutcome outcome =
      send(chat_url(engine), {}, nullptr, ProgressTicker{20ms, [&] { ++ticks; }});
  ASSERT_TRUE(std::holds_alternative<UpstreamAnswer>(outcome));
  // A 20 ms interval over about a second leaves room for some 50 ticks, but the number depends on
  // scheduling, so just one is required.
  EXPECT_GT(ticks.load(), 0);
}

// An HTTP error status is still an UpstreamAnswer; UpstreamFailed is for transport failures.
// Sending yields the head with the body still unread, and read_upstream_body then collects it.
TEST_F(UpstreamSendTest, ReadsAWholeErrorBody) {
  const std::string error_body = R"({"error":{"code":400,"message":"bad"}})";
  auto engine = start_engine(
      {{"answers", nlohmann::ordered_json::array({{{"status", 400}, {"body", error_body}}})}});
  UpstreamOutcome outcome = send(chat_url(engine));
  ASSERT_TRUE(std::holds_alternative<UpstreamAnswer>(outcome));
  // A reference into outcome, because the body is read through it; outcome has to outlive the run
  // call below.
  auto& answer = std::get<UpstreamAnswer>(outcome);
  EXPECT_EQ(answer.head.status, 400);
  const UpstreamBody body = run(read_upstream_body(nullptr, answer.body));
  ASSERT_TRUE(std::holds_alternative<std::string>(body));
  EXPECT_EQ(std::get<std::string>(body), error_body);
}

}  // namespace
}  // namespace vellumo::chat
