// POST /v1/vellumo/vision/complete over real loopback HTTP, served by start_local_api, against
// the vision-language endpoint double: the question sent, the answer, every refusal with its
// log entries, the time-out and the concurrency limit.
#include <gtest/gtest.h>

#include <boost/asio/ip/address.hpp>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "api/http_types.h"
#include "api/routes/serve_local_api.h"
#include "base/timing.h"
#include "core/async_runtime.h"
#include "core/inference_log/inference_log_entry.h"
#include "core/runtime_state.h"
#include "fakes/fake_vision_provider.h"
#include "support/temp_app_data.h"
#include "unit/api/test_http_client.h"
#include "vision_provider_fixture.h"

namespace vellumo::chat {
namespace {

using api::testing::make_request;
using api::testing::Reply;
using api::testing::TestHttpClient;
using nlohmann::json;
using testing::kVisionKey;
using testing::kVisionModel;
using vellumo::testing::ScriptedAnswer;

constexpr char kPath[] = "/v1/vellumo/vision/complete";
// The bullet is written as its three UTF-8 bytes, and the space after each ends the hex escape,
// which would otherwise swallow a following hex digit. The text stops after the last separator so
// that a test can append the part that varies, such as "prompt=12 chars". The model name is
// spelled out here, so it has to change together with kVisionModel.
constexpr char kCalling[] =
    "Calling external VL API \xE2\x80\xA2 model=qwen2.5-vl-7b \xE2\x80\xA2 ";

// One expected entry of the log: its level, status and message (or the message's start).
struct LogLine {
  // Level, status and message are the parts that vary between entries; expect_log holds the
  // request id and the stage fixed.
  core::LogLevel level;
  // With std::nullopt the entry must carry no status at all, as for the line that announces a call
  // before its outcome is known.
  std::optional<std::uint16_t> status;
  std::string message;
  // Set where the message ends in a JSON parser's own wording, so that the log check does not
  // depend on that text.
  bool message_is_prefix = false;
};

// Runs the real local API in the test process and talks to it over TCP, while the provider behind
// it is the double. A test sets up the provider or the settings, calls complete, then checks three
// things: the reply, what reached provider_, and the log and counters in state_. Settings may be
// changed after the server has started, because each request is judged by those in force when it
// arrives.
class VisionCompleteTest : public testing::VisionProviderFixture {
 protected:
  void start_services() override {
    // Port 0 lets the system choose a free port, so runs side by side do not collide; the endpoint
    // that comes back holds the real number, which complete needs for its request.
    auto started =
        api::start_local_api(runtime_.io_executors(), runtime_.blocking_executor(), state_,
                             boost::asio::ip::make_address_v4("127.0.0.1"), 0, server_timing());
    // A failed assertion returns from this function only, leaving endpoint_ unset.
    ASSERT_TRUE(started) << started.error();
    endpoint_ = *started;
  }

  // Asked once, when the server starts, so a test that needs another limit brings its own fixture
  // class, as VisionTimeoutTest does.
  virtual Timing server_timing() const { return {}; }

  // Uses a new connection and blocks until the reply is in. A test that needs several calls in
  // flight has to use send and read_reply on its own clients instead.
  Reply complete(const std::string& body) {
    TestHttpClient client(endpoint_);
    return client.exchange(make_request(http::verb::post, kPath, endpoint_.port(), body));
  }

  // Compares the whole log, in order and in number, so an extra entry fails as surely as a missing
  // one, and an empty list demands that nothing was logged. Each entry must belong to "req-1",
  // which limits this helper to tests that have sent exactly one request.
  void expect_log(const std::vector<LogLine>& expected) {
    const auto entries = log_entries();
    // Must stop here on a mismatch, since the loop indexes both lists with the same i.
    ASSERT_EQ(entries.size(), expected.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
      // Adds the actual message to a failure reported in the loop, which otherwise would not show
      // which entry was meant.
      SCOPED_TRACE(entries[i].message);
      EXPECT_EQ(entries[i].request_id, "req-1");
      EXPECT_EQ(entries[i].stage, "vision");
      EXPECT_EQ(entries[i].level, expected[i].level);
      EXPECT_EQ(entries[i].status_code, expected[i].status);
      if (expected[i].message_is_prefix) {
        EXPECT_TRUE(entries[i].message.starts_with(expected[i].message));
      } else {
        EXPECT_EQ(entries[i].message, expected[i].message);
      }
    }
  }

  // The body of the provider's only chat request.
  json sent_question() {
    const auto seen = provider_.requests();
    // ASSERT_EQ cannot be used in a function that returns a value, so the check goes on after a
    // failure and the next line guards the access to seen[0].
    EXPECT_EQ(seen.size(), 1u);
    return seen.empty() ? json() : json::parse(seen[0].body);
  }

  // Takes a copy of the string, because the parsed document is a temporary that ends with this
  // statement. A body that is not JSON, or has no message, throws, which the test framework
  // reports as a failure.
  static std::string message_of(const Reply& reply) {
    return json::parse(reply.body())["error"]["message"].get<std::string>();
  }

  boost::asio::ip::tcp::endpoint endpoint_;
};

// Follows one call from end to end: reply, request to the provider, log and counters. The member
// "extra" is unknown to the route and must not show up in the question sent.
TEST_F(VisionCompleteTest, AsksTheVisionModelOneQuestionAndCombinesItsAnswer) {
  const Reply reply = complete(R"({"image_b64":"QUJD","prompt":"What colour?","extra":1})");

  ASSERT_EQ(reply.result(), http::status::ok) << reply.body();
  EXPECT_EQ(reply[http::field::content_type], "application/json");
  EXPECT_EQ(reply["x-request-id"], "req-1");
  const json answer = json::parse(reply.body());
  // The duration cannot be predicted, so it is read from the reply and then required to be the
  // same number in the body, in the log message and in the log entry's own field.
  const std::uint64_t elapsed = answer.at("elapsed_ms").get<std::uint64_t>();
  // Compares text rather than parsed JSON: dump writes the keys in sorted order without white
  // space, so this pins the exact bytes and rules out additional members.
  EXPECT_EQ(reply.body(), json({{"vl_answer", "A red square."},
                                {"combined_prompt", "จากภาพ: A red square.\nคำถาม: What colour?"},
                                {"model", kVisionModel},
                                {"elapsed_ms", elapsed}})
                              .dump());

  const auto seen = provider_.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].path, "/v1/chat/completions");
  EXPECT_EQ(seen[0].header("content-type"), "application/json");
  EXPECT_EQ(seen[0].header("authorization"), std::string("Bearer ") + kVisionKey);
  // Compared after parsing, so key order and white space are free here, but an added, missing or
  // changed member still fails.
  EXPECT_EQ(json::parse(seen[0].body), json::parse(R"({"model":"qwen2.5-vl-7b","messages":[
      {"role":"user","content":[{"type":"text","text":"What colour?"},
        {"type":"image_url","image_url":{"url":"data:image/jpeg;base64,QUJD"}}]}],
      "max_tokens":1024,"temperature":0.2})"));

  // The log gives lengths and not the texts: "What colour?" has 12 characters and "A red square."
  // has 13.
  expect_log({{core::LogLevel::info, std::nullopt, std::string(kCalling) + "prompt=12 chars"},
              {core::LogLevel::success, 200,
               "External VL API answered \xE2\x80\xA2 13 chars \xE2\x80\xA2 " +
                   std::to_string(elapsed) + "ms"}});
  EXPECT_EQ(log_entries().back().elapsed_ms, elapsed);
  EXPECT_EQ(state_->active_requests.load(), 0u);
  EXPECT_GT(state_->last_request_end_ms.load(), 0u) << "the call ended as a request";
}

// One request body with the values it must lead to. The description in combined_prompt is the
// double's unscripted answer, "A red square.".
struct QuestionCase {
  const char* name;
  json body;
  std::string data_url;  // of the image part sent
  std::string model;     // sent and answered
  std::string text;      // of the text part sent
  std::string combined_prompt;
};

// The test framework finds this overload through the namespace of the argument, so it must stay
// beside the type; without it a failing case would be printed as raw bytes.
void PrintTo(const QuestionCase& c, std::ostream* os) { *os << c.name; }

// WithParamInterface is added to the existing fixture, because TestWithParam would bring in a
// second Test base class.
class VisionQuestionTest : public VisionCompleteTest,
                           public ::testing::WithParamInterface<QuestionCase> {};

// Checks only the fields that differ between cases; the full shape of question and answer is
// pinned by the test of the single question above.
TEST_P(VisionQuestionTest, SendsWhatTheBodyAsks) {
  const QuestionCase& c = GetParam();
  const Reply reply = complete(c.body.dump());

  ASSERT_EQ(reply.result(), http::status::ok) << reply.body();
  // Also fails if the body led to no provider call or to more than one.
  const json question = sent_question();
  EXPECT_EQ(question["model"], c.model);
  EXPECT_EQ(question["messages"][0]["content"][0]["text"], c.text);
  EXPECT_EQ(question["messages"][0]["content"][1]["image_url"]["url"], c.data_url);
  const json answer = json::parse(reply.body());
  EXPECT_EQ(answer["model"], c.model);
  EXPECT_EQ(answer["combined_prompt"], c.combined_prompt);
}

// A missing image_mime and "image/gif" both end up as image/jpeg in the data URL, while PNG and
// WebP keep their type. A prompt that is not a string counts as empty: the 7 in the last case
// gives the text "" and a combined prompt that stops right after its question label, not one that
// ends in "7".
INSTANTIATE_TEST_SUITE_P(
    Cases, VisionQuestionTest,
    ::testing::Values(
        QuestionCase{"ImageAlone",
                     {{"image_b64", "QUJD"}},
                     "data:image/jpeg;base64,QUJD",
                     kVisionModel,
                     "",
                     "จากภาพ: A red square.\nคำถาม: "},
        QuestionCase{"GifIsSentAsJpeg",
                     {{"image_b64", "R0lG"}, {"image_mime", "image/gif"}, {"prompt", "p"}},
                     "data:image/jpeg;base64,R0lG",
                     kVisionModel,
                     "p",
                     "จากภาพ: A red square.\nคำถาม: p"},
        QuestionCase{"PngIsKept",
                     {{"image_b64", "iVBO"}, {"image_mime", "image/png"}, {"prompt", "p"}},
                     "data:image/png;base64,iVBO",
                     kVisionModel,
                     "p",
                     "จากภาพ: A red square.\nคำถาม: p"},
        QuestionCase{"WebpIsKept",
                     {{"image_b64", "UklG"}, {"image_mime", "image/webp"}, {"prompt", "p"}},
                     "data:image/webp;base64,UklG",
                     kVisionModel,
                     "p",
                     "จากภาพ: A red square.\nคำถาม: p"},
        QuestionCase{"ModelOverridesTheConfiguredOne",
                     {{"image_b64", "QUJD"}, {"model", "other-vl"}, {"prompt", 7}},
                     "data:image/jpeg;base64,QUJD",
                     "other-vl",
                     "",
                     "จากภาพ: A red square.\nคำถาม: "}),
    [](const auto& test) { return std::string(test.param.name); });

// A JSON reply without choices is not an error: the caller still gets 200, with an empty
// vl_answer. The combined prompt is then the bare prompt, without the image and question labels
// that an answer would bring.
TEST_F(VisionCompleteTest, AnAnswerWithoutChoicesLeavesThePromptAlone) {
  provider_.script_chat({{.body = R"({"object":"chat.completion"})"}});
  const Reply reply = complete(R"({"image_b64":"QUJD","prompt":"What colour?"})");
  ASSERT_EQ(reply.result(), http::status::ok) << reply.body();
  const json answer = json::parse(reply.body());
  EXPECT_EQ(answer["vl_answer"], "");
  EXPECT_EQ(answer["combined_prompt"], "What colour?");
}

// One failing call with all its traces: the reply, the log entries, and whether the provider was
// reached at all.
struct RefusalCase {
  const char* name;
  std::optional<VlConfig> config;  // replaces the fixture's settings
  std::string body;
  // Scripted in each case, even where the refusal comes before any call; {} stands for a default
  // answer there.
  ScriptedAnswer provider_answer;
  http::status status;
  std::string message;
  std::vector<LogLine> log;
  bool provider_called;
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class VisionRefusalTest : public VisionCompleteTest,
                          public ::testing::WithParamInterface<RefusalCase> {};

// Sets settings and provider answer before the call, then checks the error body, the log, the
// number of provider calls, and that the failed call no longer counts as active.
TEST_P(VisionRefusalTest, AnswersTheGatewayErrorAndLogsIt) {
  const RefusalCase& c = GetParam();
  if (c.config) {
    VlConfig config = *c.config;
    // The double's address is known only once the fixture runs, but the table of cases is written
    // without a fixture, so the table holds this marker and the real URL is put into a copy.
    if (config.endpoint == "{provider}") {
      config.endpoint = provider_.base_url();
    }
    set_vl_config(config);
  }
  provider_.script_chat({c.provider_answer});

  const Reply reply = complete(c.body);

  EXPECT_EQ(reply.result(), c.status);
  EXPECT_EQ(reply["x-request-id"], "req-1");
  EXPECT_EQ(json::parse(reply.body())["error"]["type"], "vellumo_error");
  EXPECT_EQ(message_of(reply), c.message);
  expect_log(c.log);
  EXPECT_EQ(provider_.requests().size(), c.provider_called ? 1u : 0u);
  EXPECT_EQ(state_->active_requests.load(), 0u);
}

const std::string kImageBody = R"({"image_b64":"QUJD"})";
// Shared by the cases that fail after the call has been announced. The length is 0 because
// kImageBody has no prompt.
const LogLine kCallingLine{core::LogLevel::info, std::nullopt,
                           std::string(kCalling) + "prompt=0 chars"};

// The reply and the log often differ on purpose. A provider's HTTP 500 reaches the caller as 502
// with the provider's full 611-character body, while the log keeps the 500 and leaves the body
// out. An endpoint without /v1 leaves only the announcing line. In "InvalidJson" the body has 13
// characters, so the parser finds the end of input at column 14.
INSTANTIATE_TEST_SUITE_P(
    Cases, VisionRefusalTest,
    ::testing::Values(
        RefusalCase{"VisionDisabled",
                    VlConfig{false, "{provider}", kVisionKey, kVisionModel},
                    kImageBody,
                    {},
                    http::status::bad_request,
                    "VL API is not enabled. Open Vellumo Settings → Vision and enter endpoint, API "
                    "key and model.",
                    {{core::LogLevel::error, 400, "VL API not enabled"}},
                    false},
        RefusalCase{"EndpointOfSpaces",
                    VlConfig{true, "   ", kVisionKey, kVisionModel},
                    kImageBody,
                    {},
                    http::status::bad_request,
                    "VL endpoint is not configured in Vellumo Vision Settings.",
                    {{core::LogLevel::error, 400, "VL endpoint or API key not configured"}},
                    false},
        RefusalCase{
            "InvalidJson",
            std::nullopt,
            R"({"image_b64":)",
            {},
            http::status::bad_request,
            "Invalid JSON: [json.exception.parse_error.101] parse error at line 1, column "
            "14: syntax error while parsing value - unexpected end of input; expected '[', "
            "'{', or a literal",
            {{core::LogLevel::error, 400, "Invalid JSON: [json.exception.parse_error.101]", true}},
            false},
        RefusalCase{"NoImage",
                    std::nullopt,
                    R"({"prompt":"What colour?"})",
                    {},
                    http::status::bad_request,
                    "Request body must include image_b64 (base64 JPEG/PNG)",
                    {{core::LogLevel::error, 400, "No image_b64 in request body"}},
                    false},
        RefusalCase{"ImageNotAString",
                    std::nullopt,
                    R"({"image_b64":["QUJD"]})",
                    {},
                    http::status::bad_request,
                    "Request body must include image_b64 (base64 JPEG/PNG)",
                    {{core::LogLevel::error, 400, "No image_b64 in request body"}},
                    false},
        RefusalCase{"EndpointWithoutV1IsRefusedAfterTheCallIsAnnounced",
                    VlConfig{true, "http://127.0.0.1:9/api", kVisionKey, kVisionModel},
                    kImageBody,
                    {},
                    http::status::bad_request,
                    "Enter a /v1 base URL or /v1/chat/completions endpoint",
                    {kCallingLine},
                    false},
        RefusalCase{
            "ProviderFailsWithItsWholeBody",
            std::nullopt,
            kImageBody,
            {.status = 500, .body = std::string(600, 'x') + " overloaded"},
            http::status::bad_gateway,
            "External VL API error (HTTP 500): " + std::string(600, 'x') + " overloaded",
            {kCallingLine, {core::LogLevel::error, 500, "External VL API returned HTTP 500"}},
            true},
        RefusalCase{"ProviderAnswersNoJson",
                    std::nullopt,
                    kImageBody,
                    {.body = "A red square."},
                    http::status::bad_gateway,
                    "External VL API returned invalid response",
                    {kCallingLine,
                     {core::LogLevel::error, 502, "External VL API returned invalid JSON: ", true}},
                    true}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(VisionCompleteTest, APoisonedSettingsLockIsAnInternalError) {
  // From here on reading the settings fails. The call ends in a 500 without any log entry, yet
  // must still give back its place in the active count.
  state_->vl_config.poison_for_testing();
  const Reply reply = complete(kImageBody);
  EXPECT_EQ(reply.result(), http::status::internal_server_error);
  EXPECT_EQ(message_of(reply), "VL config lock failed");
  expect_log({});
  EXPECT_EQ(state_->active_requests.load(), 0u);
}

// Exactly as many calls as the limit names run at once; the next is refused as busy, before
// the settings are read; every admitted call leaves the count as it found it.
TEST_F(VisionCompleteTest, AdmitsExactlyThreeConcurrentCalls) {
  // Has to come before the first send: the double now takes requests but withholds its answers,
  // which keeps the admitted calls running until release_chat.
  provider_.hold_chat();
  std::vector<std::unique_ptr<TestHttpClient>> running;
  for (int i = 0; i < 3; ++i) {
    running.push_back(std::make_unique<TestHttpClient>(endpoint_));
    // Only sends; waiting for the reply here would block on the first withheld answer.
    running.back()->send(make_request(http::verb::post, kPath, endpoint_.port(), kImageBody));
  }
  // Once the double has seen three requests, all three calls are past the admission check and past
  // reading their settings. Without this wait the count below could still be lower, and the
  // poisoned lock could hit a call that was meant to succeed.
  ASSERT_TRUE(provider_.wait_for_requests(3));
  EXPECT_EQ(state_->active_requests.load(), 3u);

  state_->vl_config.poison_for_testing();  // a refused call must not get that far
  // The fourth request gets its own id, "req-4", although it is refused.
  const Reply busy = complete(kImageBody);
  EXPECT_EQ(busy.result(), http::status::service_unavailable);
  EXPECT_EQ(busy["x-request-id"], "req-4");
  EXPECT_EQ(message_of(busy), "Vision API busy (3 concurrent calls). Retry after a few seconds.");
  // expect_log does not fit here, since it wants "req-1" throughout and the running calls have
  // logged entries of their own; only the last entry is certain to be the refusal.
  const auto entries = log_entries();
  ASSERT_FALSE(entries.empty());
  EXPECT_EQ(entries.back().request_id, "req-4");
  EXPECT_EQ(entries.back().level, core::LogLevel::error);
  EXPECT_EQ(entries.back().status_code, 503);
  EXPECT_EQ(entries.back().message, "Vision API busy: 3 concurrent calls, max 3");
  EXPECT_EQ(state_->active_requests.load(), 3u) << "a refused call leaves the count alone";

  provider_.release_chat();
  for (const auto& client : running) {
    const Reply reply = client->read_reply();
    EXPECT_EQ(reply.result(), http::status::ok) << reply.body();
  }
  // There is no waiting here: by the time a client has read its reply, the call must already have
  // left the count.
  EXPECT_EQ(state_->active_requests.load(), 0u);
  // Three and not four, because the refused call did not reach the provider.
  EXPECT_EQ(provider_.requests().size(), 3u);
}

// Shortens the time limit of the vision route to 300 ms, so the test does not have to sit out the
// normal one; the other limits keep their defaults.
class VisionTimeoutTest : public VisionCompleteTest {
 protected:
  Timing server_timing() const override {
    Timing timing;
    timing.vision_complete = std::chrono::milliseconds(300);
    return timing;
  }
};

TEST_F(VisionTimeoutTest, AProviderThatDoesNotAnswerInTimeIsUnavailable) {
  // The test does not release the answer, so only the time limit can end the call.
  provider_.hold_chat();
  const Reply reply = complete(kImageBody);

  EXPECT_EQ(reply.result(), http::status::bad_gateway);
  EXPECT_EQ(message_of(reply), "External VL API unavailable: request timed out");
  // Reply and log word the failure differently but share the reason, "request timed out"; the log
  // also carries the 502 that the caller gets.
  expect_log({kCallingLine,
              {core::LogLevel::error, 502, "External VL API request failed: request timed out"}});
  EXPECT_EQ(state_->active_requests.load(), 0u);
}

}  // namespace
}  // namespace vellumo::chat
