// The context planning step over real loopback HTTP: sliding requests planned by the sliding
// planner with the test engine as the exact counter and as the engine that answers.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "chat/admission/context_planning.h"
#include "unit/chat/chat_frame_fixture.h"

namespace vellumo::chat {
namespace {

using api::testing::Reply;
using api::testing::Request;
using api::testing::TestHttpClient;
using nlohmann::json;
namespace fs = std::filesystem;

// The test engine counts one token per 4 bytes of text: a message of 1000 bytes is 250 tokens.
json text_message(const std::string& role, int turn) {
  // For a one-digit turn the length is 996 + 2 + 1 + 1 = 1000 bytes. The letter changes with the
  // turn and wraps after z, and the number at the end keeps turns apart even when their letters
  // repeat.
  return {{"role", role},
          {"content", std::string(996, 'a' + turn % 26) + " t" + std::to_string(turn) + "."}};
}

// `turns` user/assistant pairs, then the latest user question.
json conversation(int turns) {
  // The result has 2 * turns + 1 messages, so 8 turns make 17. The last question is 10 bytes long
  // and adds next to nothing to the count.
  json messages = json::array();
  for (int turn = 0; turn < turns; ++turn) {
    messages.push_back(text_message("user", turn));
    messages.push_back(text_message("assistant", turn));
  }
  messages.push_back({{"role", "user"}, {"content", "What next?"}});
  return {{"messages", messages}, {"model", "local-model"}};
}

class ContextPlanningTest : public testing::ChatFrameFixture {
 public:
  std::vector<std::string> engine_arguments() const override {
    return {"--record", record_file().string()};
  }
  // Answers the member scenario_, so a derived test changes the engine's behaviour by filling that
  // member before SetUp, after which the engine is already running.
  nlohmann::ordered_json engine_scenario() const override { return scenario_; }

  fs::path record_file() const { return root() / "engine-requests.jsonl"; }
  fs::path archive_dir() const { return local_app_data() / "Vellumo" / "sliding-archive"; }

  // The header is what asks for sliding; the body is an ordinary chat request. Each call uses a
  // new client.
  Reply slide(const json& body, const std::string& mode = "archive") {
    Request request = post("chat/completions", body.dump());
    request.set("x-vellumo-sliding", mode);
    TestHttpClient client(endpoint_);
    return client.exchange(request);
  }

  // The bodies of the chat requests the engine received.
  std::vector<json> engine_chat_bodies() const {
    // Read back from the engine's record file, where a body may stand as JSON or as a string
    // holding JSON; both forms end up as objects. If the file doesn't exist the list is empty.
    std::vector<json> bodies;
    std::ifstream in(record_file());
    for (std::string line; std::getline(in, line);) {
      const json entry = json::parse(line);
      if (entry["target"] == "/v1/chat/completions") {
        bodies.push_back(entry["body"].is_string() ? json::parse(entry["body"].get<std::string>())
                                                   : entry["body"]);
      }
    }
    return bodies;
  }

  // The inference log as the logs route answers it.
  std::string logs_route_body() {
    TestHttpClient client(endpoint_);
    return client
        .exchange(api::testing::make_request(http::verb::get, "/v1/vellumo/logs", endpoint_.port()))
        .body();
  }

  // Answers a marker text when the entry doesn't come, so the caller's own check fails with a
  // readable message. It looks at req-1 alone, which fits tests that send a single chat.
  std::string message_of(const std::string& stage) {
    const auto entry = await_entry("req-1", stage);
    return entry ? entry->message : std::string("<no entry>");
  }

  std::size_t archive_files() const {
    // directory_iterator throws on a missing directory, so a directory that was never created is
    // counted as no files.
    if (!fs::exists(archive_dir())) {
      return 0;
    }
    std::size_t files = 0;
    for (const auto& entry : fs::directory_iterator(archive_dir())) {
      files += entry.is_regular_file() ? 1 : 0;
    }
    return files;
  }

  void set_context_window(std::uint32_t tokens) { ASSERT_TRUE(state_->context_window.set(tokens)); }

  nlohmann::ordered_json scenario_ = nlohmann::ordered_json::object();
};

TEST_F(ContextPlanningTest, AnArchiveRequestThatDoesNotFitIsPlannedArchivedAndSent) {
  // 16384 output + 1024 margin leave 2592 input tokens; eight turns of 500 tokens do not fit.
  set_context_window(20000);
  const Reply reply = slide(conversation(8));
  ASSERT_EQ(reply.result(), http::status::ok) << reply.body();

  const std::string verified = message_of("sliding_context");
  EXPECT_TRUE(verified.starts_with("Sliding verified: input ")) << verified;
  // Evicted counts messages, not turns. Sixteen messages of 250 tokens make 4000; without six of
  // them 2500 remain, which fits in 2592 with the short question. Dropping just four would leave
  // 3000.
  EXPECT_NE(verified.find(", output 16384, evicted 6, recalled turns 0, disk recalled turns 0, "
                          "archive "),
            std::string::npos)
      << verified;
  // The archive's name isn't fixed, so the test rules out "none" and then counts the files on
  // disk.
  EXPECT_EQ(verified.find("archive none"), std::string::npos) << verified;
  EXPECT_TRUE(message_of("sliding_tokenizer").starts_with("Exact planner: "))
      << message_of("sliding_tokenizer");
  EXPECT_EQ(archive_files(), 1u);
  const std::string logs = logs_route_body();
  EXPECT_NE(logs.find(verified), std::string::npos) << logs;
  EXPECT_NE(logs.find("Exact planner: "), std::string::npos) << logs;

  const auto bodies = engine_chat_bodies();
  ASSERT_EQ(bodies.size(), 1u);
  // 11 messages must arrive: five whole turns and the latest question. The output size used in the
  // plan must also be the max_tokens the engine gets, or the verified budget wouldn't hold.
  EXPECT_EQ(bodies[0]["messages"].size(), 17u - 6u) << bodies[0]["messages"].dump();
  EXPECT_EQ(bodies[0]["max_tokens"], 16384);
}

TEST_F(ContextPlanningTest, ARequestThatFitsIsSentWholeAndArchivesNothing) {
  set_context_window(65536);
  // Two turns are about 1000 tokens, far below the window, so planning runs and still has nothing
  // to evict.
  const json body = conversation(2);
  const Reply reply = slide(body);
  ASSERT_EQ(reply.result(), http::status::ok) << reply.body();
  const std::string verified = message_of("sliding_context");
  EXPECT_NE(verified.find("evicted 0, recalled turns 0, disk recalled turns 0, archive none, "),
            std::string::npos)
      << verified;
  EXPECT_EQ(archive_files(), 0u);
  const auto bodies = engine_chat_bodies();
  ASSERT_EQ(bodies.size(), 1u);
  EXPECT_EQ(bodies[0]["messages"], body["messages"]);
}

TEST_F(ContextPlanningTest, AProtectedContextTooLargeIsRefusedWithTheRejectionLine) {
  set_context_window(20000);
  // 40000 bytes count as 10000 tokens against 2592 allowed. The single message is the latest user
  // question, so there is nothing older to evict, and one tokenizer call settles it.
  const json body = {
      {"messages", json::array({{{"role", "user"}, {"content", std::string(40000, 'q')}}})}};
  const Reply reply = slide(body);
  ASSERT_EQ(reply.result(), http::status::bad_request) << reply.body();
  const std::string message = json::parse(reply.body())["error"]["message"];
  // The comparison stops at elapsed_ms= because the time differs from run to run.
  EXPECT_TRUE(message.starts_with(
      "Sliding rejected: Sliding(ProtectedContextTooLarge); messages=1, active_images=0, "
      "context=20000, requested_output=16384, coding_scope=false, stateless=false, "
      "managed_tokenizer=false, first_exact_tokens=Some(10000), "
      "smallest_exact_tokens_messages_images=Some((10000, 1, 0)), tokenizer_calls=1, "
      "elapsed_ms="))
      << message;
  const auto logged = await_entry("req-1", "sliding_context", core::LogLevel::error);
  ASSERT_TRUE(logged);
  // The client and the log must get the same text, the elapsed time included.
  EXPECT_EQ(logged->message, message);
  EXPECT_EQ(archive_files(), 0u);
  // The token count did reach the engine, but no chat request may follow a refusal.
  EXPECT_TRUE(engine_chat_bodies().empty());
}

class RefusedCountTest : public ContextPlanningTest {
 public:
  RefusedCountTest() {
    // Done in the constructor because gtest runs it before SetUp, which starts the engine with
    // this scenario.
    scenario_["input_token_answers"] = nlohmann::ordered_json::array({{{"status", 429}}});
  }
};

TEST_F(RefusedCountTest, ACountRefusedWith429IsA400OutsideBrambleDex) {
  // One turn would easily fit this window, so the refusal can come from nothing but the failed
  // count.
  set_context_window(65536);
  const Reply reply = slide(conversation(1));
  ASSERT_EQ(reply.result(), http::status::bad_request) << reply.body();
  const std::string message = json::parse(reply.body())["error"]["message"];
  EXPECT_TRUE(message.starts_with("Sliding rejected: Sliding(TokenizerHttp(429)); ")) << message;
}

TEST(SlidingErrorStatus, BrambleDexMapsTheTokenizerErrorsOtherBackendsAnswer400) {
  // The second field is the status expected when the flag is true. With the flag false, each text
  // must give 400.
  struct Case {
    const char* text;
    http::status brambledex;
  };
  const std::vector<Case> cases = {
      {"Sliding rejected: Sliding(TokenizerHttp(503)); messages=3",
       http::status::service_unavailable},
      {"Recall tokenizer: TokenizerUnavailable", http::status::service_unavailable},
      {"Sliding rejected: Sliding(TokenizerResource(\"GPU_UNSAFE\")); x",
       http::status::service_unavailable},
      {"Sliding rejected: Sliding(TokenizerHttp(429)); messages=3",
       http::status::too_many_requests},
      {"Sliding rejected: Sliding(TokenizerTimeout { stage: \"native_call\" }); x",
       http::status::gateway_timeout},
      {"Sliding rejected: Sliding(TokenizerHttp(500)); messages=3", http::status::bad_request},
      {"Sliding cancelled by local operator", http::status::bad_request},
  };
  // The last two cases guard the other side: a tokenizer status of 500 and a cancellation stay 400
  // even with the flag set, so the mapping isn't a catch-all.
  for (const Case& c : cases) {
    EXPECT_EQ(sliding_error_status(c.text, true), c.brambledex) << c.text;
    EXPECT_EQ(sliding_error_status(c.text, false), http::status::bad_request) << c.text;
  }
}

}  // namespace
}  // namespace vellumo::chat
