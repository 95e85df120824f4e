// Chat requests with images handed to the outside vision-language endpoint, over real loopback
// HTTP: what the endpoint receives, that the local engine and the request queue are passed by,
// how each kind of answer reaches the client, and that the key never reaches the log.
#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "api/http_types.h"
#include "api/queue/request_queue.h"
#include "api/routes/token_usage_ledger.h"
#include "base/timing.h"
#include "chat/large_body_work.h"
#include "chat_frame_fixture.h"
#include "core/inference_log/inference_log_entry.h"
#include "core/runtime_state.h"
#include "fakes/fake_vision_provider.h"
#include "image_content.h"

namespace vellumo::chat {
namespace {

using api::testing::Reply;
using api::testing::TestHttpClient;
using nlohmann::json;
using testing::ChatFrameFixture;
using vellumo::testing::FakeVisionProvider;
using vellumo::testing::ScriptedAnswer;

// Plain ASCII that JSON does not escape, so TearDown can find it by a simple text search in a
// dumped log entry.
constexpr char kKey[] = "sk-vision-route-0123456789";
constexpr char kModel[] = "qwen2.5-vl-7b";
// Names the model without the white space it is stored with, so matching this line also checks the
// trimming.
constexpr char kRouting[] = "Routing multimodal chat to external Vision model: qwen2.5-vl-7b";

// A streamed chat request with one image, as a client sends it.
json image_chat(const std::string& payload = "iVBORw0KGgo=") {
  json body = testing::chat_with_part(testing::image_part(testing::png_url(payload)));
  // This field and the temperature give the body comparisons something beyond the messages that
  // could be lost or altered on the way.
  body["stream"] = true;
  body["temperature"] = 0.5;
  return body;
}

// `text` `times` times over.
std::string repeated(const std::string& text, std::size_t times) {
  std::string all;
  for (std::size_t i = 0; i < times; ++i) {
    all += text;
  }
  return all;
}

// One expected entry of the request's log.
struct VisionLogLine {
  core::LogLevel level;
  std::string message;
};

// Vision routing is switched on for each test, with the double as the endpoint. The engine from
// the base fixture keeps running, so a test can tell which of the two was contacted.
class ExternalVisionRouteTest : public ChatFrameFixture {
 public:
  // The base fixture is set up first because set_vl_config() works on its state_.
  void SetUp() override {
    ChatFrameFixture::SetUp();
    // Model and key are stored with surrounding white space; both are sent trimmed.
    set_vl_config(VlConfig{true, provider_.base_url(), std::string("  ") + kKey + " ",
                           std::string(" ") + kModel + "  "});
  }

  // The key never reaches the log, whatever the test did.
  void TearDown() override {
    // Must run before the base TearDown, while the log can still be read. The whole entry is
    // dumped, so a key in any serialized field is found, and EXPECT lets the base TearDown run
    // even after a failure.
    for (const auto& entry : log_entries()) {
      EXPECT_EQ(core::inference_log_entry_json(entry).dump().find(kKey), std::string::npos);
    }
    ChatFrameFixture::TearDown();
  }

  void set_vl_config(VlConfig config) { ASSERT_TRUE(state_->vl_config.set(std::move(config))); }

  // Only targets under /v1/ count as inference, so other requests to the engine do not disturb the
  // check.
  bool engine_saw_inference() const {
    for (const auto& seen : engine_->requests()) {
      if (seen.target.starts_with("/v1/")) {
        return true;
      }
    }
    return false;
  }

  // Looks only at "req-1", so the request under test has to be the first one that is given an id.
  // The entries must match in number and order, and an additional entry for that id fails the
  // test.
  void expect_log(const std::vector<VisionLogLine>& expected) {
    std::vector<core::InferenceLogEntry> entries;
    for (const auto& entry : log_entries()) {
      if (entry.request_id == "req-1") {
        entries.push_back(entry);
      }
    }
    // Stops on a length mismatch, since the loop indexes both vectors with the same counter.
    ASSERT_EQ(entries.size(), expected.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
      EXPECT_EQ(entries[i].stage, "vision");
      EXPECT_EQ(entries[i].level, expected[i].level);
      EXPECT_EQ(entries[i].message, expected[i].message);
    }
  }

  // at() throws on a missing key, so an answer of another shape fails the test.
  static std::string message_of(const Reply& reply) {
    return json::parse(reply.body()).at("error").at("message").get<std::string>();
  }

  // As a member it is constructed before SetUp(), which needs its base URL, and it outlives
  // TearDown().
  FakeVisionProvider provider_;
};

TEST_F(ExternalVisionRouteTest, HandsTheRequestWholeToTheVisionEndpointPastTheQueue) {
  // The permit is held in a named local until the test ends. A request that needed the engine's
  // slot could not get it, so an answer shows that the queue was not involved.
  const api::QueuePermit busy = occupy_engine_slot();
  auto request = post("chat/completions", image_chat().dump());
  // A header of the client's own, which must be absent from what the endpoint receives. The
  // forwarded headers are checked further down.
  request.set("x-client-secret", "not-for-the-provider");
  TestHttpClient client(endpoint_);
  const Reply reply = client.exchange(request);

  ASSERT_EQ(reply.result(), http::status::ok) << reply.body();
  EXPECT_EQ(reply[http::field::content_type], "application/json");
  EXPECT_EQ(reply["x-request-id"], "req-1");
  EXPECT_TRUE(reply.chunked()) << "the answer is relayed as a stream";
  EXPECT_EQ(reply.body(), vellumo::testing::chat_reply("A red square.").body);

  const auto seen = provider_.requests();
  // Guards the indexing below and also shows that the request was sent exactly once.
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].path, "/v1/chat/completions");
  EXPECT_EQ(seen[0].header("authorization"), std::string("Bearer ") + kKey);
  EXPECT_EQ(seen[0].header("content-type"), "application/json");
  EXPECT_EQ(seen[0].header("x-client-secret"), std::nullopt);
  // The model is the one field that may differ from what the client sent. Everything else, stream
  // and temperature included, has to arrive equal.
  json expected = image_chat();
  expected["model"] = kModel;
  EXPECT_EQ(json::parse(seen[0].body), expected);

  EXPECT_FALSE(engine_saw_inference());
  // The slot is still taken by `busy` at this point, so a queued request would show up as pending.
  EXPECT_EQ(state_->request_queue->snapshot(1).pending, 0u);
  expect_log({{core::LogLevel::info, kRouting}});
  EXPECT_FALSE(std::filesystem::exists(api::token_usage_path().value())) << "no token-usage record";
}

// A body past the inline limit is written for the endpoint on the blocking pool, the same way.
TEST_F(ExternalVisionRouteTest, HandsALargeRequestOverAsASmallOne) {
  // The image data alone is twice the limit, so the body exceeds it whatever the JSON around it
  // adds.
  const json sent = image_chat("iVBORw0KGgo" + std::string(2 * kLargeBodyBytes, 'A') + "=");
  const Reply reply = call("chat/completions", sent.dump());

  // Cuts the failure output to 200 characters, because the body may be very large.
  ASSERT_EQ(reply.result(), http::status::ok) << reply.body().substr(0, 200);
  const auto seen = provider_.requests();
  ASSERT_EQ(seen.size(), 1u);
  json expected = sent;
  expected["model"] = kModel;
  // Compared inside EXPECT_TRUE because EXPECT_EQ would print both huge documents on a mismatch.
  EXPECT_TRUE(json::parse(seen[0].body) == expected) << "the large body was sent otherwise";
  expect_log({{core::LogLevel::info, kRouting}});
}

// The status decides how the last fields are read. A case expecting 200 must set content_type,
// because the test dereferences it; a refusal leaves it empty and gives its message in body.
struct AnswerCase {
  const char* name;
  ScriptedAnswer provider_answer;
  std::optional<std::chrono::milliseconds> timeout;  // replaces the route's time-out
  http::status status;
  std::optional<std::string> content_type;  // of a relayed answer
  std::string body;                         // relayed; for a refusal, its message
  std::vector<VisionLogLine> log;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case name instead of
// the raw bytes of the struct.
void PrintTo(const AnswerCase& c, std::ostream* os) { *os << c.name; }

// 2,000 characters each: the first 500 are "a" (then "b"), respectively 250 two-byte "é"
// followed by 250 "b" (then "c").
const std::string kLongError = std::string(500, 'a') + std::string(1500, 'b');
// The first 500 characters take 750 bytes: 250 two-byte letters make 500 bytes, and 250 "b" add
// 250. A cut at 500 bytes would keep no "b" at all, which tells the two ways of counting apart.
const std::string kWideError = repeated("\xC3\xA9", 250) + std::string(250, 'b') +
                               std::string(1500, 'c');
// Two events with their blank-line separators, which have to reach the client byte for byte.
constexpr char kEvents[] = "data: {\"choices\":[]}\n\ndata: [DONE]\n\n";

// A success status is flattened to 200, so 201 becomes 200, and a missing content type becomes
// application/json. Provider errors and time-outs become 502, whose client text differs from the
// logged one: the provider's body is quoted to the client only. The slow case waits 20 s against a
// limit of 200 ms, so the time-out wins by a wide margin.
const AnswerCase kAnswers[] = {
    {"CreatedWithoutContentTypeIsOkJson",
     {.status = 201, .body = R"({"id":"x"})", .content_type = std::nullopt},
     std::nullopt,
     http::status::ok,
     "application/json",
     R"({"id":"x"})",
     {{core::LogLevel::info, kRouting}}},
    {"EventStreamKeepsItsType",
     {.status = 200, .body = kEvents, .content_type = "text/event-stream"},
     std::nullopt,
     http::status::ok,
     "text/event-stream",
     kEvents,
     {{core::LogLevel::info, kRouting}}},
    {"ErrorStatusQuotesTheBodysStart",
     {.status = 404, .body = kLongError, .content_type = "text/plain"},
     std::nullopt,
     http::status::bad_gateway,
     std::nullopt,
     "External Vision provider HTTP 404: " + std::string(500, 'a'),
     {{core::LogLevel::info, kRouting},
      {core::LogLevel::error, "External Vision provider returned HTTP 404"}}},
    {"CutCountsCharactersNotBytes",
     {.status = 500, .body = kWideError, .content_type = "text/plain"},
     std::nullopt,
     http::status::bad_gateway,
     std::nullopt,
     "External Vision provider HTTP 500: " + kWideError.substr(0, 750),
     {{core::LogLevel::info, kRouting},
      {core::LogLevel::error, "External Vision provider returned HTTP 500"}}},
    {"SlowProviderTimesOut",
     {.status = 200, .body = "{}", .delay = std::chrono::seconds{20}},
     std::chrono::milliseconds{200},
     http::status::bad_gateway,
     std::nullopt,
     "External Vision provider unavailable: request timed out",
     {{core::LogLevel::info, kRouting},
      {core::LogLevel::error, "External Vision transport failed: request timed out"}}},
};

class ExternalVisionAnswerTest : public ExternalVisionRouteTest,
                                 public ::testing::WithParamInterface<AnswerCase> {
 public:
  // A case without a time-out keeps the default from Timing; only the slow case shortens it.
  Timing server_timing() const override {
    Timing timing;
    if (GetParam().timeout) {
      timing.external_vision_chat = *GetParam().timeout;
    }
    return timing;
  }
};

TEST_P(ExternalVisionAnswerTest, ProviderAnswerReachesTheClientAsOkOrBadGatewayWithItsLogLines) {
  const AnswerCase& c = GetParam();
  // The answer has to be scripted before the call, since the call blocks until the provider's
  // answer has been relayed.
  provider_.script_chat({c.provider_answer});
  const Reply reply = call("chat/completions", image_chat().dump());

  ASSERT_EQ(reply.result(), c.status) << reply.body();
  EXPECT_EQ(reply["x-request-id"], "req-1");
  if (c.status == http::status::ok) {
    EXPECT_EQ(reply[http::field::content_type], *c.content_type);
    EXPECT_EQ(reply.body(), c.body);
  } else {
    EXPECT_EQ(message_of(reply), c.body);
  }
  // One request even after a 404, a 500 or a time-out: a failure is neither retried nor, as the
  // next check shows, passed to the local engine.
  EXPECT_EQ(provider_.requests().size(), 1u);
  EXPECT_FALSE(engine_saw_inference());
  expect_log(c.log);
}

// The case names become part of the test names, so they must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Answers, ExternalVisionAnswerTest, ::testing::ValuesIn(kAnswers),
                         [](const auto& test) { return std::string(test.param.name); });

struct SettingsCase {
  const char* name;
  std::string endpoint;  // "{provider}": the double's base URL
  std::string api_key;
  std::string model;
  http::status status;
  std::optional<std::string> refusal;       // the message; none when the request is sent
  std::optional<std::string> authorization;  // sent by a request that goes out
};

void PrintTo(const SettingsCase& c, std::ostream* os) { *os << c.name; }

// White space alone counts as blank. A blank key still lets the request go out, just without an
// Authorization header, whereas a blank model or an unusable URL is refused with 400.
const SettingsCase kSettings[] = {
    {"BlankKeySendsNoAuthorization", "{provider}", "   ", kModel, http::status::ok, std::nullopt,
     std::nullopt},
    {"BlankModelIsRefused", "{provider}", kKey, " \t", http::status::bad_request,
     "No Vision model selected", std::nullopt},
    {"EndpointOutsideHttpIsRefused", "ftp://127.0.0.1/v1", kKey, kModel,
     http::status::bad_request, "Vision API URL must be an HTTP(S) endpoint", std::nullopt},
    {"EndpointWithoutApiPathIsRefused", "http://127.0.0.1:1/", kKey, kModel,
     http::status::bad_request, "Enter a /v1 base URL or /v1/chat/completions endpoint",
     std::nullopt},
};

class ExternalVisionSettingsTest : public ExternalVisionRouteTest,
                                   public ::testing::WithParamInterface<SettingsCase> {};

TEST_P(ExternalVisionSettingsTest, AreReadForEachRequest) {
  const SettingsCase& c = GetParam();
  // The double's address exists only once the fixture has been built, long after the static table,
  // so the table holds a placeholder that is replaced here.
  const std::string endpoint = c.endpoint == "{provider}" ? provider_.base_url() : c.endpoint;
  // Replaces the settings stored by SetUp() while the server is running, and the very next request
  // must follow them.
  set_vl_config(VlConfig{true, endpoint, c.api_key, c.model});
  const Reply reply = call("chat/completions", image_chat().dump());

  ASSERT_EQ(reply.result(), c.status) << reply.body();
  EXPECT_EQ(reply["x-request-id"], "req-1");
  const auto seen = provider_.requests();
  // Settings are checked before anything is sent or logged: a refused request leaves not even the
  // routing line behind.
  if (c.refusal) {
    EXPECT_EQ(message_of(reply), *c.refusal);
    EXPECT_TRUE(seen.empty());
    expect_log({});
  } else {
    ASSERT_EQ(seen.size(), 1u);
    // Both sides are optionals, so an expected nullopt demands that the header is absent, not
    // merely empty.
    EXPECT_EQ(seen[0].header("authorization"), c.authorization);
  }
  EXPECT_FALSE(engine_saw_inference()) << "a refused routed request does not fall back";
}

INSTANTIATE_TEST_SUITE_P(Settings, ExternalVisionSettingsTest, ::testing::ValuesIn(kSettings),
                         [](const auto& test) { return std::string(test.param.name); });

TEST_F(ExternalVisionRouteTest, OtherKindsOfRequestStayLocal) {
  // The vision settings from SetUp() are still enabled and the body still carries an image, so the
  // route is all that keeps these requests local. The replies themselves are not examined, only
  // who was contacted.
  for (const char* route : {"completions", "responses"}) {
    SCOPED_TRACE(route);
    call(route, image_chat().dump());
  }
  EXPECT_TRUE(provider_.requests().empty());
  EXPECT_TRUE(engine_saw_inference());
}

}  // namespace
}  // namespace vellumo::chat
