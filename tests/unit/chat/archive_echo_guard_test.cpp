// The archive echo guard on the chat road over real loopback HTTP: requests holding historical
// records are sent with the continuation policy, and the test engine, scripted to echo a
// record, is continued on internally; the client never sees an echoed byte.
#include "chat/archive_echo_guard_step.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "chat/archive_continuation_error.h"
#include "chat_frame_fixture.h"
#include "context/echo_guard/archive_echo_stream.h"
#include "context/echo_guard/archive_echo_texts.h"
#include "core/records/prefix_table.h"
#include "core/records/session_checkpoint.h"
#include "support/eventually.h"
#include "support/temp_app_data.h"

namespace vellumo::chat {
namespace {

using api::testing::Reply;
using nlohmann::json;
using nlohmann::ordered_json;
using testing::ChatFrameFixture;

// A historical record, built by appends (GCC 12 warns falsely on some chains of operator+).
const std::string kRecord = [] {
  std::string record = "[Vellumo historical conversation record group: 2 records, 5 original "
                       "messages, sha256=";
  record.append(64, 'c');
  record.append(". Full originals archived locally.");
  return record;
}();

std::string guarded_body(bool stream) {
  return json{{"stream", stream},
              {"messages", json::array({{{"role", "user"}, {"content", "Fix the build"}},
                                        {{"role", "assistant"}, {"content", kRecord}},
                                        {{"role", "user"}, {"content", "Continue"}}})}}
      .dump();
}

ordered_json echo_answer() { return {{"pieces", {kRecord.substr(0, 40), kRecord.substr(40)}}}; }
ordered_json plain_answer() { return {{"pieces", {"Build", " fixed."}}}; }

// The error event of a failed guarded stream.
std::string error_event(std::string_view message, std::string_view code) {
  return archive_continuation_error(message, code);
}

constexpr char kFailedMessage[] =
    "Vellumo blocked a repeated archive record. Continue the current task from retained results "
    "without repeating completed mutations.";

// The answer text an event stream carries: its deltas' contents in order.
std::string streamed_content(const std::string& events) {
  std::string content;
  for (std::size_t at = 0; at < events.size();) {
    const std::size_t end = std::min(events.find('\n', at), events.size());
    const std::string_view line = std::string_view(events).substr(at, end - at);
    at = end + 1;
    if (!line.starts_with("data: {")) continue;
    const json delta = json::parse(line.substr(6))["choices"][0]["delta"];
    if (delta.contains("content") && delta["content"].is_string()) {
      content += delta["content"].get<std::string>();
    }
  }
  return content;
}

std::size_t count_of(const std::string& text, std::string_view part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

class ArchiveGuardRoadTest : public ChatFrameFixture {
 public:
  void SetUp() override {
    ChatFrameFixture::SetUp();
    ASSERT_TRUE(state_->context_window.set(65536));
    state_->model_loaded.store(1);
  }

  nlohmann::ordered_json engine_scenario() const override {
    return {{"input_tokens", 100}, {"answers", answers()}};
  }
  virtual ordered_json answers() const = 0;

  // Whether an "archive_echo" entry of `level` with `message` is written (the relay writes its
  // final entries when the body ends).
  bool archive_echo_logged(core::LogLevel level, std::string_view message) {
    return vellumo::testing::eventually([&] {
      return std::ranges::any_of(log_entries(), [&](const core::InferenceLogEntry& entry) {
        return entry.stage == "archive_echo" && entry.level == level && entry.message == message;
      });
    });
  }

  // The engine's requests from the first generation on, without health probes.
  std::vector<std::string> engine_calls() const {
    std::vector<std::string> calls;
    for (const auto& request : engine_->requests()) {
      if (request.target.find("health") == std::string::npos) {
        calls.push_back(request.method + " " + request.target);
      }
    }
    return calls;
  }

  // Whether the engine's slot is busy, by its own /slots.
  bool slot_processing() const {
    vellumo::api::testing::TestHttpClient engine(boost::asio::ip::tcp::endpoint(
        boost::asio::ip::make_address_v4("127.0.0.1"), engine_->port()));
    const Reply slots = engine.exchange(
        vellumo::api::testing::make_request(http::verb::get, "/slots", engine_->port(), ""));
    return json::parse(slots.body()).at(0).at("is_processing").get<bool>();
  }

  // The chat generations the engine was asked for, as JSON bodies.
  std::vector<json> generations() const {
    std::vector<json> bodies;
    for (const auto& request : engine_->requests()) {
      if (request.method == "POST" && request.target == "/v1/chat/completions") {
        bodies.push_back(json::parse(request.body));
      }
    }
    return bodies;
  }
};

class EchoThenAnswer : public ArchiveGuardRoadTest {
  ordered_json answers() const override { return {echo_answer(), plain_answer()}; }
};

TEST_F(EchoThenAnswer, TheStreamContinuesAfterTheSlotsAreIdleAndTheCountFits) {
  const Reply reply = call("chat/completions", guarded_body(true));
  ASSERT_EQ(reply.result_int(), 200) << reply.body();
  EXPECT_NE(reply.body().find("Build"), std::string::npos) << reply.body();
  EXPECT_EQ(reply.body().find("[Vellumo"), std::string::npos) << reply.body();
  auto calls = engine_calls();
  calls.resize(std::min<std::size_t>(calls.size(), 5));  // a native drain may poll afterwards
  EXPECT_EQ(calls,
            (std::vector<std::string>{"POST /v1/chat/completions/input_tokens",
                                      "POST /v1/chat/completions", "GET /slots",
                                      "POST /v1/chat/completions/input_tokens",
                                      "POST /v1/chat/completions"}));
  const auto sent = generations();
  ASSERT_EQ(sent.size(), 2u);
  // Both attempts carry the policy; the continuation also the notice.
  EXPECT_EQ(sent[0]["messages"][0]["role"], "system");
  EXPECT_TRUE(sent[0]["messages"][0]["content"].get<std::string>().ends_with(
      context::kContinuationPolicy));
  EXPECT_TRUE(sent[1]["messages"].back()["content"].get<std::string>().ends_with(
      context::kDiscardedAttemptNotice));
  EXPECT_TRUE(archive_echo_logged(core::LogLevel::info,
                                  "Archive continuation stream completed after internal retry"));
}

TEST_F(EchoThenAnswer, AWholeAnswerIsRetriedOnce) {
  const Reply reply = call("chat/completions", guarded_body(false));
  ASSERT_EQ(reply.result_int(), 200) << reply.body();
  EXPECT_EQ(json::parse(reply.body())["choices"][0]["message"]["content"], "Build fixed.");
  EXPECT_EQ(generations().size(), 2u);
}

// An answer of a request whose leading system message makes a smart-prefix candidate (its
// compact warm-up request, the policy included, is within the table's 1024 to 49152 bytes) and
// whose conversation the session restore keys: a whole answer, answered at once or after its one
// retry, or a guarded stream.
struct WholeAnswerCase {
  const char* name;
  bool retried;
  bool stream;
};

class WholeAnswerRecords : public ArchiveGuardRoadTest,
                           public ::testing::WithParamInterface<WholeAnswerCase> {
 public:
  void SetUp() override {
    ArchiveGuardRoadTest::SetUp();
    ASSERT_TRUE(state_->loaded_model.set(engine::LoadedModelRequest{
        .model_path = (root() / "model.gguf").string(), .context = 65536, .parallel_slots = 1}));
    ASSERT_TRUE(state_->runtime_plan.set(engine::RuntimePlan{.kv_cache = "q8_0", .parallel_slots = 1}));
    ASSERT_TRUE(state_->backend_config.write(
        [](core::BackendConfig& config) { config.llama_server_path = VELLUMO_FAKE_ENGINE; }));
  }

  ordered_json answers() const override {
    if (GetParam().retried) return {echo_answer(), plain_answer()};
    return {plain_answer()};
  }

  static std::string body() {
    return json{{"stream", GetParam().stream},
                {"messages",
                 json::array({{{"role", "system"}, {"content", std::string(400, 's')}},
                              {{"role", "user"}, {"content", "Fix the build"}},
                              {{"role", "assistant"}, {"content", kRecord}},
                              {{"role", "user"}, {"content", "Continue"}}})}}
        .dump();
  }

  // Sends the request and waits until it has ended (its drain included).
  void answer() {
    const Reply reply = call("chat/completions", body());
    ASSERT_EQ(reply.result_int(), 200) << reply.body();
    const std::string content =
        GetParam().stream ? streamed_content(reply.body())
                          : json::parse(reply.body())["choices"][0]["message"]["content"]
                                .get<std::string>();
    EXPECT_EQ(content, "Build fixed.") << reply.body();
    ASSERT_EQ(generations().size(), GetParam().retried ? 2u : 1u);
    ASSERT_TRUE(vellumo::testing::eventually([this] { return state_->active_requests.load() == 0; }));
  }

  vellumo::testing::ScopedEnv session_switch_{"VELLUMO_SESSION_SLOT_CACHE", "1"};
  vellumo::testing::ScopedEnv no_slot_cache_{"VELLUMO_NO_SLOT_CACHE", nullptr};
};

TEST_P(WholeAnswerRecords, ARetriedAnswerLeavesItsConversationNotCompleted) {
  answer();
  const auto record = state_->session_snapshots.get();
  ASSERT_TRUE(record);
  ASSERT_TRUE(record->key);
  EXPECT_EQ(record->completed, !GetParam().retried);
}

TEST_P(WholeAnswerRecords, ARetriedAnswerTeachesNoPrefix) {
  answer();
  const auto learnt = state_->prefix_table.with(
      [](const engine::PrefixTable& table) { return table.entries.size(); });
  ASSERT_TRUE(learnt);
  EXPECT_EQ(*learnt, GetParam().retried || GetParam().stream ? 0u : 1u);
}

INSTANTIATE_TEST_SUITE_P(Answers, WholeAnswerRecords,
                         ::testing::Values(WholeAnswerCase{"AtOnce", false, false},
                                           WholeAnswerCase{"AfterARetry", true, false},
                                           WholeAnswerCase{"Streamed", false, true}),
                         [](const auto& test) { return std::string(test.param.name); });

class EchoThrice : public ArchiveGuardRoadTest {
  ordered_json answers() const override { return {echo_answer()}; }
};

TEST_F(EchoThrice, TheStreamFailsAfterBothContinuations) {
  const Reply reply = call("chat/completions", guarded_body(true));
  ASSERT_EQ(reply.result_int(), 200);
  EXPECT_TRUE(reply.body().ends_with(error_event(kFailedMessage, "archive_continuation_failed")))
      << reply.body();
  EXPECT_NE(reply.body().find(R"("type":"invalid_request_error")"), std::string::npos);
  EXPECT_TRUE(reply.body().ends_with("data: [DONE]\n\n"));
  EXPECT_EQ(reply.body().find("[Vellumo"), std::string::npos);
  const auto sent = generations();
  ASSERT_EQ(sent.size(), 3u);
  // The last attempt goes without the records.
  for (const auto& message : sent[2]["messages"]) {
    EXPECT_EQ(message["content"].get<std::string>().find("[Vellumo"), std::string::npos);
  }
  EXPECT_TRUE(archive_echo_logged(core::LogLevel::error,
                                  "Guarded stream ended with an error; inspect upstream SSE code"));
}

TEST_F(EchoThrice, AWholeAnswerThatEchoesTwiceIsRefused) {
  const Reply reply = call("chat/completions", guarded_body(false));
  ASSERT_EQ(reply.result_int(), 400);
  EXPECT_EQ(json::parse(reply.body())["error"]["message"],
            "Archive continuation failed; original history retained.");
  EXPECT_EQ(generations().size(), 2u);
}

TEST_F(EchoThrice, ARequestWithoutRecordsIsNotGuarded) {
  const std::string body =
      json{{"stream", true},
           {"messages", json::array({{{"role", "user"}, {"content", kRecord}}})}}
          .dump();
  const Reply reply = call("chat/completions", body);
  ASSERT_EQ(reply.result_int(), 200);
  EXPECT_NE(reply.body().find("sha256="), std::string::npos);
  EXPECT_EQ(engine_calls().at(0), "POST /v1/chat/completions");  // no policy count first
}

class EchoWithToolCall : public ArchiveGuardRoadTest {
  ordered_json answers() const override {
    const ordered_json call = ordered_json::array(
        {{{"index", 0}, {"id", "c1"}, {"type", "function"},
          {"function", {{"name", "read"}, {"arguments", "{}"}}}}});
    return {{{"pieces", {"[Vellumo hist", ""}},
             {"stream_deltas", {{{"content", "[Vellumo hist"}}, {{"tool_calls", call}}}}}};
  }
};

TEST_F(EchoWithToolCall, FailsWithoutAnyContinuation) {
  const Reply reply = call("chat/completions", guarded_body(true));
  EXPECT_TRUE(reply.body().ends_with(error_event(kFailedMessage, "archive_continuation_failed")))
      << reply.body();
  EXPECT_EQ(generations().size(), 1u);
}

class EchoThenRefusal : public ArchiveGuardRoadTest {
  ordered_json answers() const override {
    return {echo_answer(), {{"status", 503}, {"body", R"({"error":{"message":"busy"}})"}}};
  }
};

TEST_F(EchoThenRefusal, ARefusedAttemptMakesTheRetryUnavailable) {
  const Reply reply = call("chat/completions", guarded_body(true));
  EXPECT_TRUE(reply.body().ends_with(error_event(
      "Archive continuation retry could not start; original history retained.",
      "archive_retry_unavailable")))
      << reply.body();
  EXPECT_NE(reply.body().find(R"("type":"server_error")"), std::string::npos);
}

class EarlyEnd : public ArchiveGuardRoadTest {
  ordered_json answers() const override {
    return {{{"pieces", {"[Vellumo historical", " conversation"}}, {"end_after_chunks", 1}}};
  }
};

TEST_F(EarlyEnd, AStreamEndingBeforeAVerdictIsIncomplete) {
  const Reply reply = call("chat/completions", guarded_body(true));
  EXPECT_TRUE(reply.body().ends_with(
      error_event("Native stream ended before verified completion.", "incomplete_stream")))
      << reply.body();
  EXPECT_EQ(reply.body().find("[Vellumo"), std::string::npos);
}

class EndlessReasoning : public ArchiveGuardRoadTest {
  ordered_json answers() const override {
    // More than 8 MiB of reasoning in lines far below the line bound, and no content.
    const std::size_t pieces = context::kHeldBytesLimit / 8192 + 8;
    ordered_json deltas = ordered_json::array();
    for (std::size_t i = 0; i < pieces; ++i) deltas.push_back({{"reasoning_content", std::string(8192, 'r')}});
    return {{{"pieces", std::vector<std::string>(pieces, "")}, {"stream_deltas", deltas}}};
  }
};

TEST_F(EndlessReasoning, HoldingMoreThanTheBoundFails) {
  const Reply reply = call("chat/completions", guarded_body(true));
  EXPECT_TRUE(reply.body().ends_with(error_event(
      "Archive validation buffer limit exceeded; no verified completion.", "archive_probe_limit")))
      << reply.body().substr(0, 400);
  EXPECT_EQ(reply.body().find("rrrr"), std::string::npos);
}

class FirstChunkAnswer : public ArchiveGuardRoadTest {
  ordered_json answers() const override { return {{{"pieces", {"All", " done."}}}}; }
};

TEST_F(FirstChunkAnswer, IsReleasedWithoutKeepAlive) {
  const Reply reply = call("chat/completions", guarded_body(true));
  ASSERT_EQ(reply.result_int(), 200);
  EXPECT_NE(reply.body().find("All"), std::string::npos);
  EXPECT_EQ(count_of(reply.body(), context::kContinuationKeepAlive), 0u);
}

class SlowVerdict : public ArchiveGuardRoadTest {
  // Undecided for 5 s, then plainly no record.
  ordered_json answers() const override {
    return {{{"pieces", {"[Vellumo hist", "ory says: done."}},
             {"first_token_delay_ms", 0},
             {"chunk_delay_ms", 5000}}};
  }
};

TEST_F(SlowVerdict, ShowsTwoKeepAlivesBeforeItsContent) {
  const Reply reply = call("chat/completions", guarded_body(true));
  ASSERT_EQ(reply.result_int(), 200);
  const std::string& body = reply.body();
  const auto content = body.find("[Vellumo hist");
  ASSERT_NE(content, std::string::npos) << body;
  EXPECT_EQ(count_of(body.substr(0, content), context::kContinuationKeepAlive), 2u) << body;
  EXPECT_EQ(count_of(body, context::kContinuationKeepAlive), 2u);
}

class EchoThenSlowAttempt : public ArchiveGuardRoadTest {
  ordered_json answers() const override {
    return {echo_answer(),
            {{"pieces", {"[Vellumo hist", "ory"}}, {"first_token_delay_ms", 0}, {"chunk_delay_ms", 60000}}};
  }
};

TEST_F(EchoThenSlowAttempt, AClientThatLeavesDropsTheAttempt) {
  vellumo::api::testing::TestHttpClient client(endpoint_);
  client.send(post("chat/completions", guarded_body(true)));
  const std::string seen = client.read_until(context::kContinuationKeepAlive);
  ASSERT_TRUE(vellumo::testing::eventually([this] { return generations().size() == 2; }));
  client.close();
  EXPECT_EQ(seen.find("[Vellumo"), std::string::npos);
  // The engine's slot turns idle long before the attempt's scripted end.
  EXPECT_TRUE(vellumo::testing::eventually([this] { return !slot_processing(); }));
}

}  // namespace
}  // namespace vellumo::chat
