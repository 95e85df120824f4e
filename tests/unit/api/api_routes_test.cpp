// The gateway's read-only routes over real loopback HTTP: health, model list, logs and token
// usage, served by start_local_api on an ephemeral port.
#include <gtest/gtest.h>

#include <boost/asio/ip/address.hpp>

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "api/routes/models_route.h"
#include "api/routes/serve_local_api.h"
#include "core/async_runtime.h"
#include "core/inference_log/inference_log.h"
#include "core/runtime_state.h"
#include "core/settings/backend_config.h"
#include "fakes/fake_engine.h"
#include "local_api_fixture.h"
#include "support/temp_app_data.h"
#include "test_http_client.h"

namespace vellumo::api {
namespace {

using nlohmann::json;
using testing::make_request;
using testing::Reply;
using testing::TestHttpClient;

// Sends real HTTP requests to a local API started by a fixture and compares status, headers, body
// and log with what the shared runtime state should yield. ApiRoutesTest starts the server in
// SetUp; a test that needs a certain backend changes state_->backend_config afterwards, so the
// running routes must pick the change up. FakeEngine plays the engine's side and records the
// requests it receives. LogRoutesTest fills the log in state_ directly and reads it back over
// HTTP. ModelListBody calls the body builder without a server.
constexpr char kBrambleDexUnloadedHealth[] =
    R"({"backend":"http://127.0.0.1:51436/v1","backend_mode":"brambledex",)"
    R"("backend_status":"unloaded","context_window":65536,"gpu_cool_streak_s":0,)"
    R"("gpu_cooling_split":false,"gpu_cooling_verified":true,"gpu_name":"","gpu_temp_c":null,)"
    R"("gpu_throttled":false,"model":"brambledex-lab","openai_api":"http://127.0.0.1:11435/v1",)"
    R"("service":"Vellumo","status":"unloaded","thermal_critical_c":0,)"
    R"("thermal_seconds_to_wall":null,"thermal_tier":"normal"})";

// Compared as exact text, so key order and spacing count too. With a context of 65536 the limits
// add up: 16384 for output and 65536 - 16384 = 49152 for input.
constexpr char kDefaultModelList[] =
    R"({"data":[{"contextWindow":65536,"context_length":65536,"context_window":65536,)"
    R"("created":0,"id":"local-model","maxTokens":16384,"max_context_length":65536,)"
    R"("max_input_tokens":49152,"max_output_tokens":16384,"object":"model",)"
    R"("owned_by":"vellumo","vellumo_model_scoped_recall":false}],"object":"list"})";

class ApiRoutesTest : public testing::LocalApiFixture {
 protected:
  // The override replaces the fixture's SetUp, so that one is called explicitly, and before the
  // server starts.
  void SetUp() override {
    LocalApiFixture::SetUp();
    start_api();
  }

  // Returns void because ASSERT_TRUE needs that. A refused configuration marks the test as failed,
  // but the return leaves this helper only, not the test that called it.
  void set_backend(std::string mode, std::string base_url, std::string model) {
    ASSERT_TRUE(state_->backend_config.set(core::BackendConfig{
        .mode = core::ConfiguredMode::from_text(mode),
        .base_url = std::move(base_url),
        .model = std::move(model)}));
  }
};

TEST_F(ApiRoutesTest, HealthOfAnUnmanagedBrambleDexRunnerIsUnloaded) {
  set_backend("brambledex", std::string(core::kBrambleDexBaseUrl),
              std::string(core::kBrambleDexModel));
  // Nothing in this test starts a runner, so the configured backend counts as unloaded. The API
  // itself answers, yet the HTTP status speaks for the backend: 503.
  const Reply reply = call(http::verb::get, "/health");
  EXPECT_EQ(reply.result(), http::status::service_unavailable);
  EXPECT_EQ(reply[http::field::content_type], "application/json");
  // nlohmann::json writes the keys of its default object type in alphabetical order, which is the
  // order of the expected text.
  EXPECT_EQ(reply.body(), kBrambleDexUnloadedHealth);
}

struct LocalHealthCase {
  // Given to FakeEngine as its "health" entry. It is json because the rows hold either a word,
  // such as "loading", or the number 404.
  json engine_health;
  http::status status;
  std::string word;  // "status" of the answer
  // Not always the same word as "status": an engine that is "ok" is reported as "ready" here.
  std::string backend_status;
};

// WithParamInterface adds only the parameter. TestWithParam would bring in a second
// ::testing::Test base beside the one ApiRoutesTest already has.
class LocalEngineHealthTest : public ApiRoutesTest,
                              public ::testing::WithParamInterface<LocalHealthCase> {};

TEST_P(LocalEngineHealthTest, ProbesTheEngineRootAndMapsItsAnswer) {
  // The engine has to start first, since the base URL set below needs its port.
  auto engine = vellumo::testing::FakeEngine::start({{"health", GetParam().engine_health}});
  ASSERT_TRUE(engine) << engine.error();
  // Trailing white space, "/" and "/v1" are all cut off before "/health".
  set_backend("local", "http://127.0.0.1:" + std::to_string(engine->port()) + "/v1/ ",
              "model.gguf");

  const Reply reply = call(http::verb::get, "/health");
  EXPECT_EQ(reply.result(), GetParam().status);
  const json body = json::parse(reply.body());
  EXPECT_EQ(body["status"], GetParam().word);
  EXPECT_EQ(body["backend_status"], GetParam().backend_status);
  EXPECT_EQ(body["backend_mode"], "local");
  // One health call must cause exactly one probe. The target shows that "/v1/ " was cut from the
  // base URL: the engine is asked for "/health", not "/v1/health".
  const auto seen = engine->requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[0].target, "/health");
}

// Only a ready engine gives 200. Loading and unavailable both give 503, so a client has to read
// "status" to tell waiting from failure.
INSTANTIATE_TEST_SUITE_P(
    EngineAnswers, LocalEngineHealthTest,
    ::testing::Values(LocalHealthCase{"ok", http::status::ok, "ok", "ready"},
                      LocalHealthCase{"loading", http::status::service_unavailable, "loading",
                                      "loading"},
                      LocalHealthCase{404, http::status::service_unavailable, "unavailable",
                                      "unavailable"}));

TEST_F(ApiRoutesTest, HealthOfAnExternalBackendSendsNothing) {
  // The engine listens only to prove silence: the external backend points at it, so a probe would
  // show up in its request list.
  auto engine = vellumo::testing::FakeEngine::start();
  ASSERT_TRUE(engine) << engine.error();
  set_backend("external", "http://127.0.0.1:" + std::to_string(engine->port()) + "/v1", "gpt");

  const Reply reply = call(http::verb::get, "/health");
  EXPECT_EQ(reply.result(), http::status::ok);
  const json body = json::parse(reply.body());
  EXPECT_EQ(body["status"], "ok");
  EXPECT_EQ(body["backend_status"], "external");
  EXPECT_TRUE(engine->requests().empty());
}

TEST_F(ApiRoutesTest, ModelListNamesTheConfiguredModelAndLogsTheCall) {
  const Reply reply = call(http::verb::get, "/v1/models");
  EXPECT_EQ(reply.result(), http::status::ok);
  EXPECT_EQ(reply[http::field::content_type], "application/json");
  EXPECT_EQ(reply.body(), kDefaultModelList);

  const auto entries = log_entries();
  // The fixture's start and the call together leave one entry, so starting the server logs nothing
  // here.
  ASSERT_EQ(entries.size(), 1u);
  // The escapes spell the non-ASCII character byte by byte, so the match does not depend on the
  // encoding of the source file.
  core::InferenceLogEntry expected("req-1", core::LogLevel::success, "api",
                                   "API called \xE2\x80\xA2 GET /v1/models");
  // The id and the time are set when the entry is logged and cannot be foretold. They are copied
  // from the real entry so that the comparison covers the remaining fields.
  expected.id = entries[0].id;
  expected.timestamp_ms = entries[0].timestamp_ms;
  expected.status_code = 200;
  EXPECT_EQ(entries[0], expected);
  // The logged call used up "req-1". Asking for the next id takes one as well, so this check comes
  // last.
  EXPECT_EQ(state_->next_request_id(), "req-2");
}

TEST(ModelListBody, LimitsFollowTheRawAndAdvertisedContext) {
  struct Case {
    std::uint32_t raw, advertised, max_input, max_output;
  };
  // The rows fit an output limit of a quarter of the context, at most 16384, and an input limit of
  // the advertised context less the output. 32768 gives 8192 and 24576; 300000 would give 75000,
  // is held at 16384 and leaves 283616. Where raw and advertised differ, input follows the
  // advertised one: 262144 - 16384 = 245760.
  const Case cases[] = {{65536, 65536, 49152, 16384},    {32768, 32768, 24576, 8192},
                        {4096, 4096, 3072, 1024},        {131072, 131072, 114688, 16384},
                        {65536, 262144, 245760, 16384},  {300000, 300000, 283616, 16384}};
  for (const Case& c : cases) {
    // Copied by value, because the list it is taken from is a temporary that ends with this
    // statement.
    const json model = model_list_body("m", c.raw, c.advertised, true)["data"][0];
    EXPECT_EQ(model["context_length"], c.advertised) << c.raw;
    EXPECT_EQ(model["max_input_tokens"], c.max_input) << c.raw;
    EXPECT_EQ(model["max_output_tokens"], c.max_output) << c.raw;
    EXPECT_EQ(model["maxTokens"], c.max_output) << c.raw;
  }
}

class LogRoutesTest : public ApiRoutesTest {
 protected:
  // Entries go straight into the state, without an API call. The log numbers them from 1 in a
  // fresh fixture, so 60 entries carry ids 1 to 60 while their request ids run from "req-0" to
  // "req-59".
  void push_entries(int count) {
    for (int i = 0; i < count; ++i) {
      core::push_inference_event(
          *state_, core::InferenceLogEntry("req-" + std::to_string(i), core::LogLevel::info,
                                           "api", "entry"));
    }
  }

  // Keeps the ids in the order of the answer, so comparing with id_range checks the order as well
  // as the selection. EXPECT is used because ASSERT cannot stand in a function that returns a
  // value.
  std::vector<std::uint64_t> listed_ids(const std::string& target) {
    const Reply reply = call(http::verb::get, target);
    EXPECT_EQ(reply.result(), http::status::ok) << reply.body();
    std::vector<std::uint64_t> ids;
    for (const json& entry : json::parse(reply.body())) {
      ids.push_back(entry["id"].get<std::uint64_t>());
    }
    return ids;
  }
};

// Both ends are included: id_range(41, 50) holds ten ids and id_range(4, 4) holds one.
std::vector<std::uint64_t> id_range(std::uint64_t first, std::uint64_t last) {
  std::vector<std::uint64_t> ids;
  for (std::uint64_t id = first; id <= last; ++id) ids.push_back(id);
  return ids;
}

TEST_F(LogRoutesTest, SinceWithLimitAnswersTheOldestEntriesAfterIt) {
  push_entries(60);
  // "since" excludes its own id, and the limit keeps the entries nearest to it: 41 to 50, not 51
  // to 60. A client can therefore page forward by passing the last id it saw.
  EXPECT_EQ(listed_ids("/v1/vellumo/logs?since=40&limit=10"), id_range(41, 50));
  // "before" excludes its id too, but here the limit keeps the newest of 1 to 39, which are 30 to
  // 39, still listed in ascending order.
  EXPECT_EQ(listed_ids("/v1/vellumo/logs?before=40&limit=10"), id_range(30, 39));
  // Without parameters all 60 entries come back. That the list ends at 60 also shows that the two
  // reads before it added no entries.
  EXPECT_EQ(listed_ids("/v1/vellumo/logs"), id_range(1, 60));
}

TEST_F(LogRoutesTest, AnUnreadableLimitIsRefusedWithPlainText) {
  push_entries(1);
  // A limit that cannot be read is an error; the route does not fall back to listing without one.
  const Reply reply = call(http::verb::get, "/v1/vellumo/logs?limit=abc");
  EXPECT_EQ(reply.result(), http::status::bad_request);
  EXPECT_EQ(reply.body(), "Failed to deserialize query string: invalid digit found in string");
}

TEST_F(LogRoutesTest, ClearingAnswers204AndLaterIdsContinue) {
  push_entries(3);
  const Reply cleared = call(http::verb::delete_, "/v1/vellumo/logs");
  EXPECT_EQ(cleared.result(), http::status::no_content);
  EXPECT_TRUE(cleared.body().empty());
  EXPECT_TRUE(listed_ids("/v1/vellumo/logs").empty());
  // Clearing removes the entries but not the id counter. After ids 1 to 3 the next entry gets 4,
  // so a client still polling with since=3 sees it.
  push_entries(1);
  EXPECT_EQ(listed_ids("/v1/vellumo/logs"), id_range(4, 4));
}

TEST_F(ApiRoutesTest, TokenUsageRefusesANegativeDayCount) {
  // The minus sign already counts as an invalid digit, so -1 is refused with the same text as
  // "abc" is for a log limit.
  const Reply reply = call(http::verb::get, "/v1/vellumo/token-usage?days=-1");
  EXPECT_EQ(reply.result(), http::status::bad_request);
  EXPECT_EQ(reply.body(), "Failed to deserialize query string: invalid digit found in string");
}

TEST_F(ApiRoutesTest, TokenUsageWithoutALedgerReportsNinetyEmptyDays) {
  const Reply reply = call(http::verb::get, "/v1/vellumo/token-usage");
  EXPECT_EQ(reply.result(), http::status::ok);
  const json body = json::parse(reply.body());
  // 90 is the default when the query names no day count. Days without usage get no bucket, so the
  // list is empty rather than 90 zero entries.
  EXPECT_EQ(body["days"], 90);
  EXPECT_EQ(body["buckets"], json::array());
  EXPECT_EQ(body["unreadableRows"], 0);
}

TEST_F(ApiRoutesTest, APortThatIsTakenIsReportedAndNotServed) {
  // The fixture's own server still listens on this endpoint, so a second bind to it has to fail.
  const auto taken = start_local_api(runtime_.io_executors(), runtime_.blocking_executor(), state_,
                                     endpoint_.address(), endpoint_.port());
  ASSERT_FALSE(taken);
  // Only the start of the message is compared, because the reason after the colon comes from the
  // system and differs between platforms.
  EXPECT_TRUE(taken.error().starts_with("Cannot bind Vellumo API port " +
                                        std::to_string(endpoint_.port()) + ": "))
      << taken.error();
}

}  // namespace
}  // namespace vellumo::api
