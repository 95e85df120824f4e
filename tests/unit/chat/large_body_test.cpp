// Chat bodies larger than the inline limit over real loopback HTTP: they are parsed and
// written for the engine away from the io threads, yet take the same road as small bodies, and
// other connections are served while they are parsed.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "chat/large_body_work.h"
#include "chat_frame_fixture.h"
#include "core/inference_log/inference_log_entry.h"
#include "unit/api/test_http_client.h"

namespace vellumo::chat {
namespace {

using api::testing::Reply;
using api::testing::TestHttpClient;
using nlohmann::json;
using testing::ChatFrameFixture;

constexpr char kShortText[] = "Say hello";

// A text twice the inline limit, with nothing to escape in JSON.
std::string large_text() {
  std::string text(2 * kLargeBodyBytes, ' ');
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (i % 5 != 4) {
      text[i] = static_cast<char>('a' + i % 26);
    }
  }
  return text;
}

// A streamed chat body with a workload hint, so that the intake, the rewriting and the stream
// usage option all change what is forwarded.
std::string chat_body(const std::string& content) {
  return json{{"messages", json::array({{{"role", "user"}, {"content", content}}})},
              {"stream", true},
              {"vellumo_workload", "interactive"}}
      .dump();
}

void replace_once(std::string& text, const std::string& from, const std::string& to) {
  const auto at = text.find(from);
  ASSERT_NE(at, std::string::npos) << text;
  text.replace(at, from.size(), to);
}

class LargeBodyTest : public ChatFrameFixture {
 public:
  explicit LargeBodyTest(unsigned io_threads = 2) : ChatFrameFixture(io_threads) {}

  // The bodies of the chat requests the engine received, in order.
  std::vector<std::string> forwarded_bodies() const {
    std::vector<std::string> bodies;
    for (auto& request : engine_->requests()) {
      if (request.target == "/v1/chat/completions") {
        bodies.push_back(std::move(request.body));
      }
    }
    return bodies;
  }

  // The message of the log entry of `request_id` rejecting its JSON.
  std::string rejection_of(const std::string& request_id) {
    const auto entry = find_entry(request_id, "request", core::LogLevel::error);
    return entry ? entry->message : "(none)";
  }
};

TEST_F(LargeBodyTest, ALargeBodyIsForwardedAsTheSameBodyWithShortTextWouldBe) {
  const std::string text = large_text();
  const Reply small = call("chat/completions", chat_body(kShortText));
  const Reply large = call("chat/completions", chat_body(text));

  EXPECT_EQ(small.result(), http::status::ok) << small.body();
  EXPECT_EQ(large.result(), http::status::ok) << large.body().substr(0, 200);
  const auto bodies = forwarded_bodies();
  ASSERT_EQ(bodies.size(), 2u);
  std::string expected = bodies[0];
  ASSERT_NO_FATAL_FAILURE(replace_once(expected, kShortText, text));
  EXPECT_TRUE(bodies[1] == expected) << "the large body was forwarded otherwise";
  EXPECT_EQ(bodies[0].find("vellumo_workload"), std::string::npos) << bodies[0];
  EXPECT_NE(bodies[0].find(R"("stream_options":{"include_usage":true})"), std::string::npos)
      << bodies[0];
}

// The local Qwen4 model's requests are counted exactly before they are sent; a large body's
// text for the count is written away from the io threads, whole.
TEST_F(LargeBodyTest, ALargeBodyIsCountedWholeBeforeItIsSent) {
  ASSERT_TRUE(state_->context_window.set(1u << 20));
  const std::string text = large_text();
  const Reply reply = call("chat/completions",
                           json{{"model", "Qwen4-35B-A3B-Uncensored-Q4_K_M"},
                                {"messages", json::array({{{"role", "user"}, {"content", text}}})}}
                               .dump());

  EXPECT_EQ(reply.result(), http::status::ok) << reply.body().substr(0, 200);
  std::vector<json> counted;
  for (const auto& request : engine_->requests()) {
    if (request.target == "/v1/chat/completions/input_tokens") {
      counted.push_back(json::parse(request.body));
    }
  }
  ASSERT_EQ(counted.size(), 1u);
  EXPECT_TRUE(counted[0]["messages"][0]["content"] == text) << "the count saw another body";
  EXPECT_EQ(forwarded_bodies().size(), 1u);
}

TEST_F(LargeBodyTest, AnInvalidLargeBodyIsRefusedWithTheTextOfASmallOne) {
  const std::string invalid = R"({"messages":[})";
  const Reply small = call("chat/completions", invalid);
  const Reply large = call("chat/completions", invalid + std::string(2 * kLargeBodyBytes, ' '));

  EXPECT_EQ(small.result(), http::status::bad_request);
  EXPECT_EQ(large.result(), http::status::bad_request);
  EXPECT_EQ(large.body(), small.body());
  EXPECT_EQ(large["x-request-id"], "req-2");
  const std::string rejection = rejection_of("req-1");
  EXPECT_TRUE(rejection.starts_with("Rejected invalid JSON: ")) << rejection;
  EXPECT_EQ(rejection_of("req-2"), rejection);
  EXPECT_TRUE(forwarded_bodies().empty());
}

// One io thread, so that a parse on it would hold up every other connection. The backend is
// outside, so /health answers without asking it.
class LargeBodyParseTest : public LargeBodyTest {
 public:
  LargeBodyParseTest() : LargeBodyTest(1) {}

  void SetUp() override {
    LargeBodyTest::SetUp();
    if (!HasFatalFailure()) {
      set_backend("external", testing::loopback_base_url(engine_->port()));
    }
  }

  // Waits until the handler of the first chat request has started: its body has been read.
  void await_first_chat_request() {
    const auto deadline = std::chrono::steady_clock::now() + kLiveness;
    while (state_->chat_request_counter.load() == 0 &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(state_->chat_request_counter.load(), 1u);
  }
};

// A long array whose syntax error is at its very end: the whole body is parsed before the
// request is refused, and nothing reaches the engine.
std::string long_invalid_body() {
  constexpr std::size_t kBytes = 64 * 1024 * 1024;
  const std::string item = R"("abcdefghijklmnopqrstuvwxyz abcdefghijklmnopqrstuvwxyz",)";
  std::string body = "[";
  body.reserve(kBytes + item.size() + 2);
  while (body.size() < kBytes) {
    body += item;
  }
  body += "}";
  return body;
}

TEST_F(LargeBodyParseTest, HealthIsAnsweredWhileALargeBodyIsParsed) {
  // /health keeps the usual deadline.
  TestHttpClient chat(endpoint_, TestHttpClient::kHugeBodyDeadline);
  chat.send(post("chat/completions", long_invalid_body()));
  ASSERT_NO_FATAL_FAILURE(await_first_chat_request());

  TestHttpClient other(endpoint_);
  const Reply health =
      other.exchange(api::testing::make_request(http::verb::get, "/health", endpoint_.port()));
  const std::string rejection_when_health_answered = rejection_of("req-1");

  EXPECT_EQ(health.result(), http::status::ok) << health.body();
  EXPECT_EQ(rejection_when_health_answered, "(none)") << "/health waited for the parse";
  const Reply refused = chat.read_reply();
  EXPECT_EQ(refused.result(), http::status::bad_request);
  EXPECT_TRUE(rejection_of("req-1").starts_with("Rejected invalid JSON: "));
}

}  // namespace
}  // namespace vellumo::chat
