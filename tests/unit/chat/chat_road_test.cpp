// The whole road of a chat request over real loopback HTTP, from the client through
// start_local_api to the test engine and back: answers relayed byte for byte, the log of the
// request, the token-usage ledger, the operator's cancel, the native drain after a client
// left a single-slot engine, and an answer nested too deep for the gateway to read.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "api/queue/queue_commands.h"
#include "api/routes/usage_record.h"
#include "chat/forwarding/smart_prefix_recording.h"
#include "chat_frame_fixture.h"
#include "core/inference_log/inference_log_entry.h"
#include "core/records/language_policy.h"
#include "engine/kv_cache/prefix_table.h"
#include "fakes/scripted_http_server.h"
#include "recording_tcp_relay.h"
#include "unit/api/test_http_client.h"

namespace vellumo::chat {
namespace {

using api::testing::Reply;
using api::testing::TestHttpClient;
using nlohmann::json;
using testing::ChatFrameFixture;
using testing::RecordingTcpRelay;
using testing::RelayedExchange;
using vellumo::testing::ScriptedAnswer;
using vellumo::testing::ScriptedHttpServer;

// Carries no stream_options, so a test that finds that field in the engine's copy knows it was
// added on the way.
constexpr char kStreamBody[] =
    R"({"messages":[{"role":"user","content":"Say hello"}],"stream":true})";
// Two server-sent events, each closed by a blank line: the error object, then the end marker. The
// test compares this text with the tail of the reply byte for byte, so the key order and the last
// blank line matter too.
constexpr char kCancelEvent[] =
    "data: {\"error\":{\"message\":\"Vellumo request cancelled by local operator\","
    "\"type\":\"cancelled\",\"code\":\"request_cancelled\"}}\n\ndata: [DONE]\n\n";

// "<level> <stage>" of each entry of `request_id`, oldest first.
std::vector<std::string> stages_of(const std::vector<core::InferenceLogEntry>& entries,
                                   const std::string& request_id) {
  // The level is part of each string, so comparing the result with a fixed list checks level,
  // stage, order and count together. An extra or repeated entry for the request makes the lists
  // differ, while entries of other requests are skipped.
  std::vector<std::string> stages;
  for (const auto& entry : entries) {
    if (entry.request_id == request_id) {
      stages.push_back(std::string(core::log_level_name(entry.level)) + " " + entry.stage);
    }
  }
  return stages;
}

// Where the entry of `request_id` with `stage` and `level` stands in `entries`.
std::ptrdiff_t position_of(const std::vector<core::InferenceLogEntry>& entries,
                           const std::string& request_id, const std::string& stage,
                           core::LogLevel level) {
  // The level has to match as well because one stage can be logged twice: native_drain appears as
  // running when the wait starts and as info when it ends. The first match wins, and -1 stands for
  // no match.
  const auto found = std::find_if(entries.begin(), entries.end(), [&](const auto& entry) {
    return entry.request_id == request_id && entry.stage == stage && entry.level == level;
  });
  return found == entries.end() ? -1 : found - entries.begin();
}

// A file that is missing or can't be opened gives an empty list instead of an error, since the
// first getline fails at once. Callers that need rows must therefore check the size before
// indexing.
std::vector<std::string> lines_of(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    lines.push_back(line);
  }
  return lines;
}

// Where the first line of `lines` containing `text` stands, -1 when none does.
std::ptrdiff_t line_with(const std::vector<std::string>& lines, const std::string& text) {
  // A plain substring search, so the bars and spaces in the engine log patterns are matched
  // literally.
  const auto found = std::find_if(lines.begin(), lines.end(), [&](const std::string& line) {
    return line.find(text) != std::string::npos;
  });
  return found == lines.end() ? -1 : found - lines.begin();
}

// Chat requests reach the engine through a relay that records what the engine sends; the
// relay's port stands for the managed engine's.
class ChatRoadTest : public ChatFrameFixture {
 public:
  // A fatal assertion in the base SetUp leaves just that function, so the check below it is needed
  // before engine_ and state_ are used.
  void SetUp() override {
    ChatFrameFixture::SetUp();
    if (HasFatalFailure()) {
      return;
    }
    // The relay needs the port of an engine that is already running, hence its place after the
    // base SetUp. Its own port then goes to both the managed engine's port and the local backend's
    // address. If one of them still named the engine, traffic could pass around the relay and go
    // unrecorded.
    tap_.emplace(engine_->port());
    ASSERT_TRUE(state_->engine_port.write(tap_->port()));
    set_backend("local", testing::loopback_base_url(tap_->port()));
  }

  // The engine's answer to its one chat request, as it crossed the relay.
  std::optional<RelayedExchange> engine_chat_exchange() const {
    // Other targets, such as the slot polls, cross the same relay and are skipped. The EXPECT
    // doesn't stop the loop: a second chat is reported as a failure and replaces the first in the
    // result. With no chat at all the result is empty, which callers assert on.
    std::optional<RelayedExchange> chat;
    for (auto& exchange : tap_->exchanges()) {
      if (exchange.request.target() == "/v1/chat/completions") {
        EXPECT_FALSE(chat.has_value()) << "a second chat request reached the engine";
        chat.emplace(std::move(exchange));
      }
    }
    return chat;
  }

  // Optional because it can't be built until the base SetUp has started the engine and its port is
  // known.
  std::optional<RecordingTcpRelay> tap_;
};

TEST_F(ChatRoadTest, AnsweredChatIsRelayedWholeLoggedAndCountedInTheLedger) {
  // The first request of a test is req-1, the id by which the log is searched below.
  const Reply reply = call("chat/completions");

  EXPECT_EQ(reply.result(), http::status::ok) << reply.body();
  EXPECT_EQ(reply["x-request-id"], "req-1");
  const auto engine = engine_chat_exchange();
  ASSERT_TRUE(engine.has_value());
  // The expected values come from the recorded exchange and not from literals, so the test holds
  // whatever the engine put into its answer, and one changed byte fails it.
  EXPECT_EQ(reply[http::field::content_type], engine->reply[http::field::content_type]);
  EXPECT_EQ(reply.body(), engine->reply.body());

  const std::vector<std::string> road{"info request",     "running execute",
                                      "running prefill",  "running backend",
                                      "running response", "success response"};
  // The whole list must be equal, so this also shows that a plain answer logs no further stage,
  // such as a drain or a cancellation.
  EXPECT_EQ(stages_of(log_entries(), "req-1"), road);
  const auto done = find_entry("req-1", "response", core::LogLevel::success);
  ASSERT_TRUE(done.has_value());
  EXPECT_TRUE(done->message.starts_with("Response completed • ")) << done->message;
  EXPECT_EQ(done->status_code, 200);

  // The flush has to come before the file is read, or the row of this request might not be in the
  // ledger yet.
  state_->token_usage_writer.flush();
  const auto rows = lines_of(local_app_data() / "Vellumo" / "token-usage.jsonl");
  // Exactly one row for one request. It is an ASSERT because rows[0] is read next.
  ASSERT_EQ(rows.size(), 1u);
  const auto row = api::parse_usage_record(rows[0]);
  ASSERT_TRUE(row) << row.error();
  // The counts are taken from the engine's own answer, and at() throws if the usage is missing, so
  // the ledger row is never compared with an invented default.
  const json usage = json::parse(engine->reply.body()).at("usage");
  EXPECT_EQ(row->model, "local-model");
  EXPECT_EQ(row->prompt_tokens, usage.at("prompt_tokens").get<std::uint64_t>());
  EXPECT_EQ(row->completion_tokens, usage.at("completion_tokens").get<std::uint64_t>());
}

TEST_F(ChatRoadTest, StreamedChatReachesTheClientUnchangedAndAsksForUsage) {
  const Reply reply = call("chat/completions", kStreamBody);

  EXPECT_EQ(reply.result(), http::status::ok) << reply.body();
  EXPECT_EQ(reply["x-request-id"], "req-1");
  const auto engine = engine_chat_exchange();
  ASSERT_TRUE(engine.has_value());
  // "text/event-stream" is 17 characters long, so a parameter after it, such as a charset, doesn't
  // matter here. The next check still requires the client to get the full header value.
  EXPECT_EQ(engine->reply[http::field::content_type].substr(0, 17), "text/event-stream");
  EXPECT_EQ(reply[http::field::content_type], engine->reply[http::field::content_type]);
  EXPECT_EQ(reply.body(), engine->reply.body());

  std::vector<std::string> chat_bodies;
  for (const auto& request : engine_->requests()) {
    if (request.target == "/v1/chat/completions") {
      chat_bodies.push_back(request.body);
    }
  }
  ASSERT_EQ(chat_bodies.size(), 1u);
  // The search is for compact JSON text, so it depends on the body being written without spaces.
  // The client never sent this option, yet the reply must still match the engine's stream
  // unchanged.
  EXPECT_NE(chat_bodies[0].find(R"("stream_options":{"include_usage":true})"), std::string::npos)
      << chat_bodies[0];
  const auto done = find_entry("req-1", "response", core::LogLevel::success);
  ASSERT_TRUE(done.has_value());
  EXPECT_TRUE(done->metrics.total_tokens.has_value());  // read from the engine's usage chunk
}

// The chat bodies the engine received, in order.
std::vector<json> engine_chat_bodies(const vellumo::testing::FakeEngine& engine) {
  // A body that isn't valid JSON makes parse throw, which fails the calling test.
  std::vector<json> bodies;
  for (const auto& request : engine.requests()) {
    if (request.target == "/v1/chat/completions") {
      bodies.push_back(json::parse(request.body));
    }
  }
  return bodies;
}

TEST_F(ChatRoadTest, TheLanguagePolicyNeverReachesTheLocalEngine) {
  // The policy must be set before the call, so that it is in force when the request is handled.
  ASSERT_TRUE(state_->language_policy.set(LanguagePolicy{Language::en, Language::th}));
  const Reply reply = call("chat/completions");

  ASSERT_EQ(reply.result(), http::status::ok) << reply.body();
  const auto bodies = engine_chat_bodies(*engine_);
  ASSERT_EQ(bodies.size(), 1U);
  // Equality with the messages the client sent shows that nothing was added, dropped or reworded.
  // The next check searches the whole serialized body, so policy wording placed outside the
  // messages would be found too.
  EXPECT_EQ(bodies[0]["messages"], json::parse(testing::kChatBody)["messages"]);
  EXPECT_EQ(bodies[0].dump().find("final answers"), std::string::npos);
}

// A body whose leading system message is long enough to be worth warming.
std::string chat_with_instructions() {
  // The text is the same on every call, which is what lets a second request count as another use
  // of the same prefix instead of a new one.
  const json body = {
      {"messages", json::array({{{"role", "system"}, {"content", std::string(1200, 'r')}},
                                {{"role", "user"}, {"content", "Say hello"}}})}};
  return body.dump();
}

TEST_F(ChatRoadTest, SuccessfulLocalAnswersTeachSmartPrefixTheirLeadingInstructions) {
  // Both values are set before the first request. The generation is an arbitrary 3 so that the
  // check on last_observed_generation below can't pass on a default of zero.
  state_->smart_prefix_enabled = 1;
  state_->runtime_generation = 3;

  ASSERT_EQ(call("chat/completions", chat_with_instructions()).result(), http::status::ok);
  auto status = state_->smart_prefix_status.get().value();
  EXPECT_EQ(status.stage, "learning");
  EXPECT_EQ(status.detail, kPrefixCandidateDetail);
  // The lambda returns by value, so the assertions look at a copy of the table. It has to be
  // fetched again after the second request to see the new count.
  auto table = state_->prefix_table.with([](engine::PrefixTable& t) { return t; }).value();
  ASSERT_EQ(table.entries.size(), 1U);
  EXPECT_EQ(table.entries[0].uses, 1U);
  EXPECT_EQ(table.entries[0].candidate.model, "local-model");
  EXPECT_EQ(table.entries[0].candidate.request["messages"].size(), 2U);
  EXPECT_EQ(table.last_observed_generation, 3U);

  // The same body again must raise the existing entry from 1 use to 2 and move the stage from
  // learning to learned. A second entry would mean that the two prefixes weren't recognized as
  // equal.
  ASSERT_EQ(call("chat/completions", chat_with_instructions()).result(), http::status::ok);
  status = state_->smart_prefix_status.get().value();
  EXPECT_EQ(status.stage, "learned");
  EXPECT_EQ(status.detail, kPrefixLearnedDetail);
  table = state_->prefix_table.with([](engine::PrefixTable& t) { return t; }).value();
  ASSERT_EQ(table.entries.size(), 1U);
  EXPECT_EQ(table.entries[0].uses, 2U);
}

// A slow stream on the single-slot engine, which keeps generating for a while after its client
// left; the engine log is kept in a file.
class SlowStreamRoadTest : public ChatFrameFixture {
 public:
  nlohmann::ordered_json engine_scenario() const override {
    // 18 pieces at 150 ms each stream for about 2.7 seconds, which leaves room to cancel or
    // disconnect midway. After a disconnect the engine stays busy for another 1.5 seconds, long
    // enough for a drain to be seen. The second answer is an empty object, so the following chat
    // has none of these delays.
    const nlohmann::ordered_json slow = {{"pieces", std::vector<std::string>(18, "word ")},
                                         {"chunk_delay_ms", 150},
                                         {"keep_generating_after_disconnect_ms", 1500}};
    nlohmann::ordered_json scenario;
    scenario["answers"] = nlohmann::ordered_json::array({slow, nlohmann::ordered_json::object()});
    return scenario;
  }

  std::vector<std::string> engine_arguments() const override {
    return {"--log-file", engine_log().string()};
  }

  std::filesystem::path engine_log() const { return root() / "engine.log"; }

  // Sends a streamed chat request and waits until its first generated content was relayed.
  void start_stream(TestHttpClient& client) {
    // The reply is left unread, so the stream is still open on return. The wait looks for req-1,
    // so this must be the test's first request. A failed ASSERT ends just this helper, which is
    // why callers wrap it in ASSERT_NO_FATAL_FAILURE.
    client.send(post("chat/completions", kStreamBody));
    ASSERT_TRUE(await_entry("req-1", "generation"));
  }
};

TEST_F(SlowStreamRoadTest, OperatorCancelEndsTheStreamWithTheCancellationEvent) {
  TestHttpClient client(endpoint_);
  ASSERT_NO_FATAL_FAILURE(start_stream(client));

  const auto cancelled = api::cancel_active_inference(*state_, json{{"requestId", "req-1"}});
  ASSERT_TRUE(cancelled) << cancelled.error();
  const Reply reply = client.read_reply();

  // The status line had already gone out with the first content, so it stays 200 and the
  // cancellation can be told only inside the body. The text generated before it must still be
  // there.
  EXPECT_EQ(reply.result(), http::status::ok);
  EXPECT_NE(reply.body().find("word"), std::string::npos) << reply.body();
  EXPECT_TRUE(reply.body().ends_with(kCancelEvent)) << reply.body();
  // Awaited instead of looked up, because the client can finish reading before the entry is
  // written.
  const auto failed = await_entry("req-1", "response", core::LogLevel::error);
  ASSERT_TRUE(failed.has_value());
  EXPECT_TRUE(failed->message.starts_with("Response failed")) << failed->message;
  // The engine's slot is still the request's until it is idle.
  EXPECT_TRUE(await_entry("req-1", "native_drain", core::LogLevel::info));
}

TEST_F(SlowStreamRoadTest, AClientLeavingMidStreamHoldsTheNextRequestUntilTheSlotIsIdle) {
  TestHttpClient leaving(endpoint_);
  ASSERT_NO_FATAL_FAILURE(start_stream(leaving));
  TestHttpClient next(endpoint_);
  next.send(post("chat/completions"));
  // The second request must be waiting before the first client leaves. If it came after the drain,
  // it would find a free slot and the order checked below would prove nothing.
  ASSERT_NO_FATAL_FAILURE(wait_until_pending(1));

  leaving.close();
  const Reply reply = next.read_reply();

  EXPECT_EQ(reply.result(), http::status::ok) << reply.body();
  EXPECT_EQ(reply["x-request-id"], "req-2");
  const auto entries = log_entries();
  const auto left = position_of(entries, "req-1", "cancelled", core::LogLevel::warning);
  const auto drain = position_of(entries, "req-1", "native_drain", core::LogLevel::running);
  const auto drained = position_of(entries, "req-1", "native_drain", core::LogLevel::info);
  const auto executed = position_of(entries, "req-2", "execute", core::LogLevel::running);
  // Since the positions must rise, testing the first against 0 covers a missing entry anywhere: if
  // drain were -1, left < drain would fail for every left from 0 up.
  EXPECT_TRUE(0 <= left && left < drain && drain < drained && drained < executed)
      << left << " " << drain << " " << drained << " " << executed;

  // The engine was polled while it kept the slot busy and twice more once it was idle, all
  // before the next request reached it.
  std::vector<std::string> targets;
  for (const auto& request : engine_->requests()) {
    targets.push_back(request.target);
  }
  // The search starts one past the first chat, so it finds the second. For the targets chat,
  // slots, slots, slots, chat it stops at index 4.
  const auto second_chat = std::find(std::find(targets.begin(), targets.end(),
                                               "/v1/chat/completions") + 1,
                                     targets.end(), "/v1/chat/completions");
  ASSERT_NE(second_chat, targets.end());
  // Three is the least that fits: one poll that found the slot busy and two that found it idle.
  // The count is a lower bound because the number of busy polls depends on timing.
  EXPECT_GE(std::count(targets.begin(), second_chat, "/slots"), 3);
  // The second request ended normally, so no drain and no slot poll may follow it.
  EXPECT_EQ(std::count(second_chat, targets.end(), "/slots"), 0);

  // The engine saw the first request go, released its slot, and only then started the next.
  const auto engine_lines = lines_of(engine_log());
  // The engine numbers its tasks from 0, so task 0 is the request whose client left and task 1 the
  // one that waited.
  EXPECT_GE(line_with(engine_lines, "cancel task, id_task = 0"), 0);
  const auto released = line_with(engine_lines, "| task 0 | stop processing");
  const auto launched = line_with(engine_lines, "| task 1 | processing task");
  EXPECT_TRUE(0 <= released && released < launched) << released << " " << launched;
}

// A chat completion whose content is 50,000 nested arrays (about 100 KB), with a usage the
// gateway would count if it read the answer.
std::string deep_completion() {
  // The brackets balance, so the text is valid JSON and its depth alone is the obstacle. The usage
  // of 7 + 5 = 12 tokens gives the test something that must not turn up in the log or the ledger.
  constexpr std::size_t kDepth = 50'000;
  return R"({"choices":[{"index":0,"message":{"role":"assistant","content":)" +
         std::string(kDepth, '[') + std::string(kDepth, ']') +
         R"(},"finish_reason":"stop"}],)"
         R"("usage":{"prompt_tokens":7,"completion_tokens":5,"total_tokens":12}})";
}

struct DeepAnswerCase {
  std::string name;
  std::string request_body;
  ScriptedAnswer answer;
};

// Keeps gtest's messages to the case name. Without it gtest would print the struct as raw bytes.
void PrintTo(const DeepAnswerCase& c, std::ostream* os) { *os << c.name; }

// An external backend answers every chat request with the case's answer.
class DeepAnswerRoadTest : public ChatFrameFixture,
                           public ::testing::WithParamInterface<DeepAnswerCase> {
 public:
  void SetUp() override {
    ChatFrameFixture::SetUp();
    if (HasFatalFailure()) {
      return;
    }
    // The server has to be running before set_backend, which needs its port.
    backend_.emplace(ScriptedHttpServer::Scripts{
        {{http::verb::post, "/v1/chat/completions"}, {GetParam().answer}}});
    set_backend("external", testing::loopback_base_url(backend_->port()));
  }

  std::optional<ScriptedHttpServer> backend_;
};

TEST_P(DeepAnswerRoadTest, IsRelayedUnchangedWithoutUsageAndTheGatewayKeepsServing) {
  const Reply reply = call("chat/completions", GetParam().request_body);

  EXPECT_EQ(reply.result(), http::status::ok);
  // Compared inside EXPECT_TRUE because EXPECT_EQ would print both bodies of about 100 KB on a
  // failure.
  EXPECT_TRUE(reply.body() == GetParam().answer.body) << "the answer reached the client changed";
  // An answer the gateway can't read is still a success for the client, so the entry has the
  // success level and merely lacks the token counts, although the body states a total of 12.
  const auto done = await_entry("req-1", "response", core::LogLevel::success);
  ASSERT_TRUE(done.has_value());
  EXPECT_FALSE(done->metrics.total_tokens.has_value());
  EXPECT_FALSE(done->metrics.completion_tokens.has_value());
  state_->token_usage_writer.flush();
  const auto rows = lines_of(local_app_data() / "Vellumo" / "token-usage.jsonl");
  // The loop passes when the ledger has no rows: a row for this request is allowed but not
  // required. Any row there is must parse and leave both counts empty.
  for (const std::string& line : rows) {
    const auto row = api::parse_usage_record(line);
    ASSERT_TRUE(row) << row.error();
    EXPECT_FALSE(row->prompt_tokens.has_value()) << line;
    EXPECT_FALSE(row->completion_tokens.has_value()) << line;
  }

  // A reader that recursed through 50,000 levels could exhaust its stack and end the process. A
  // health request on a new connection shows that the server outlived the answer.
  TestHttpClient client(endpoint_);
  const Reply health =
      client.exchange(api::testing::make_request(http::verb::get, "/health", endpoint_.port()));
  EXPECT_EQ(health.result(), http::status::ok) << health.body();
}

// The same deep JSON comes once as a plain body and once as a single event line, so both ways of
// reading an answer meet it. The case name becomes part of the test name and so must stay
// alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    Answers, DeepAnswerRoadTest,
    ::testing::Values(
        DeepAnswerCase{"NotStreamed", testing::kChatBody, {.body = deep_completion()}},
        DeepAnswerCase{"OneSseDataLine", kStreamBody,
                       {.body = "data: " + deep_completion() + "\n\ndata: [DONE]\n\n",
                        .content_type = "text/event-stream"}}),
    [](const auto& test_case) { return test_case.param.name; });

}  // namespace
}  // namespace vellumo::chat
