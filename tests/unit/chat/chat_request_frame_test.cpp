// The chat request frame over real loopback HTTP: the refusals of the front stages, the health
// probe sent at entry, the lazy reload and the queue wait.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "api/http_types.h"
#include "api/queue/request_queue.h"
#include "chat_frame_fixture.h"
#include "core/runtime_state.h"
#include "core/settings/backend_config.h"
#include "support/ports.h"
#include "support/recording_event_sink.h"

namespace vellumo::chat {
namespace {

using api::testing::Reply;
using api::testing::TestHttpClient;
using nlohmann::json;
using testing::ChatFrameFixture;
using testing::kChatBody;
using namespace std::string_literals;

// The message of a GatewayErrorBody, after checking its exact shape.
std::string gateway_error_message(const Reply& reply) {
  EXPECT_EQ(reply[http::field::content_type], "application/json");
  const json body = json::parse(reply.body());
  EXPECT_EQ(body.size(), 1u);
  const json& error = body.at("error");
  EXPECT_EQ(error.size(), 2u) << reply.body();
  EXPECT_EQ(error.at("type"), "vellumo_error");
  return error.at("message").get<std::string>();
}

class ChatRequestFrameTest : public ChatFrameFixture {
 public:
  // A wait without a turn ends soon.
  Timing server_timing() const override {
    Timing timing;
    timing.queue_wait = std::chrono::milliseconds(300);
    return timing;
  }

  // Tickets of other requests waiting in the queue.
  std::vector<api::QueuePermit> waiting_tickets(const std::vector<std::string>& sources) {
    std::vector<api::QueuePermit> permits;
    for (std::size_t i = 0; i < sources.size(); ++i) {
      auto admitted = state_->request_queue->admit(
          {.request_id = "waiting-" + std::to_string(i), .source = sources[i],
           .client = "internal"},
          1);
      EXPECT_TRUE(admitted.has_value());
      permits.push_back(std::move(admitted->permit));
    }
    return permits;
  }
};

struct RefusalCase {
  std::string name;
  nlohmann::ordered_json engine_scenario;
  std::string route;
  std::string body;
  // Arranges the refusal; what it answers is kept alive until the request is answered.
  std::function<std::vector<api::QueuePermit>(ChatRequestFrameTest&)> arrange;
  http::status status;
  std::string message;                     // the whole message, or its start with a final '*'
  std::optional<std::string> retry_after;
  std::optional<std::string> log_stage;    // an entry of the request written first
};

class ChatRefusalTest : public ChatRequestFrameTest,
                        public ::testing::WithParamInterface<RefusalCase> {
 public:
  nlohmann::ordered_json engine_scenario() const override { return GetParam().engine_scenario; }
};

std::vector<api::QueuePermit> nothing(ChatRequestFrameTest&) { return {}; }

TEST_P(ChatRefusalTest, AnswersTheGatewayErrorWithItsHeaders) {
  const RefusalCase& refusal = GetParam();
  std::vector<api::QueuePermit> held = refusal.arrange(*this);

  const Reply reply = call(refusal.route, refusal.body);

  EXPECT_EQ(reply.result(), refusal.status) << reply.body();
  EXPECT_EQ(reply["x-request-id"], "req-1");
  const std::string message = gateway_error_message(reply);
  if (refusal.message.ends_with('*')) {
    EXPECT_TRUE(message.starts_with(refusal.message.substr(0, refusal.message.size() - 1)))
        << message;
  } else {
    EXPECT_EQ(message, refusal.message);
  }
  if (refusal.retry_after) {
    EXPECT_EQ(reply[http::field::retry_after], *refusal.retry_after);
  } else {
    EXPECT_EQ(reply.count(http::field::retry_after), 0u);
  }
  if (refusal.log_stage) {
    EXPECT_TRUE(find_entry("req-1", *refusal.log_stage).has_value()) << *refusal.log_stage;
  }
}

const RefusalCase kRefusals[] = {
    {"MalformedJson", {}, "chat/completions", "{\"messages\": [", nothing,
     http::status::bad_request, "Invalid JSON: *", std::nullopt, "request"},
    {"NulByteBeforeTrailingText", {}, "chat/completions", std::string(kChatBody) + "\0 x"s,
     nothing, http::status::bad_request,
     "Invalid JSON: NUL byte at offset " + std::to_string(std::strlen(kChatBody)), std::nullopt,
     "request"},
    {"NestedDeeperThan512Levels", {}, "chat/completions",
     "{\"messages\":" + std::string(513, '[') + std::string(513, ']') + "}", nothing,
     http::status::bad_request, "Invalid JSON: nesting deeper than 512 levels", std::nullopt,
     "request"},
    {"EngineHealthLoading", {{"health", 503}}, "chat/completions", kChatBody, nothing,
     http::status::service_unavailable,
     "Local GGUF model is still loading. Check Vellumo Model Load / Engine Log and available "
     "RAM.",
     "5", "backend_not_ready"},
    {"EngineNotListening", {}, "completions", R"({"prompt":"hi"})",
     [](ChatRequestFrameTest& fixture) {
       fixture.set_backend(
           "tandrel2",
           "http://127.0.0.1:" + std::to_string(vellumo::testing::ephemeral_loopback_port()) +
               "/v1");
       return std::vector<api::QueuePermit>{};
     },
     http::status::service_unavailable,
     "Local llama.cpp runtime is not running or is not responding. Load the model in Vellumo "
     "first.",
     "5", "backend_not_ready"},
    {"LoadInProgress", {}, "chat/completions", kChatBody,
     [](ChatRequestFrameTest& fixture) {
       fixture.state_->load_busy.store(1);
       return std::vector<api::QueuePermit>{};
     },
     http::status::service_unavailable,
     "Vellumo is loading or switching the model runtime; retry this request after it is ready.",
     "10", std::nullopt},
    {"BrambleDexServesChatOnly", {}, "completions", R"({"prompt":"hi"})",
     [](ChatRequestFrameTest& fixture) {
       fixture.set_backend("brambledex",
                                            std::string(core::kBrambleDexBaseUrl));
       return std::vector<api::QueuePermit>{};
     },
     http::status::bad_request, "BrambleDex supports chat/completions only", std::nullopt,
     std::nullopt},
    {"PerSourceLimit", {}, "chat/completions", kChatBody,
     [](ChatRequestFrameTest& fixture) {
       return fixture.waiting_tickets({"127.0.0.1", "127.0.0.1", "127.0.0.1"});
     },
     http::status::too_many_requests,
     "Vellumo per-client pending limit reached (3). Retry after an inference slot is "
     "available.",
     "30", "queue_rejected_source"},
    {"QueueFull", {}, "responses", R"({"input":"hi"})",
     [](ChatRequestFrameTest& fixture) {
       return fixture.waiting_tickets(
           {"10.0.0.1", "10.0.0.2", "10.0.0.3", "10.0.0.4", "10.0.0.5"});
     },
     http::status::too_many_requests,
     "Vellumo queue is full (5 pending). Retry when an inference slot is available.", "30",
     "queue_rejected"},
};

INSTANTIATE_TEST_SUITE_P(FrontStages, ChatRefusalTest, ::testing::ValuesIn(kRefusals),
                         [](const auto& test_case) { return test_case.param.name; });

// The engine's health probe leaves as the request enters; the health stage takes its answer
// while it is recent enough, and probes again once it is older.
struct EarlyProbeCase {
  const char* name;
  std::chrono::milliseconds reuse;
  std::size_t probes;  // health probes that reach the engine before the chat
};

class EarlyHealthProbeTest : public ChatFrameFixture,
                             public ::testing::WithParamInterface<EarlyProbeCase> {
 public:
  Timing server_timing() const override {
    Timing timing;
    timing.early_health_probe_reuse = GetParam().reuse;
    return timing;
  }
};

TEST_P(EarlyHealthProbeTest, TheHealthStageUsesTheProbeSentAtEntryOnlyWhileItIsRecent) {
  const Reply reply = call("chat/completions");

  EXPECT_EQ(reply.result(), http::status::ok) << reply.body();
  std::vector<std::string> targets;
  for (const auto& request : engine_->requests()) {
    targets.push_back(request.target);
  }
  std::vector<std::string> expected(GetParam().probes, "/health");
  expected.push_back("/v1/chat/completions");
  EXPECT_EQ(targets, expected);
}

INSTANTIATE_TEST_SUITE_P(
    ProbeAge, EarlyHealthProbeTest,
    ::testing::Values(EarlyProbeCase{"RecentAnswerStands", std::chrono::seconds(30), 1},
                      EarlyProbeCase{"OlderAnswerIsProbedAgain", std::chrono::milliseconds(0), 2}),
    [](const auto& test_case) { return std::string(test_case.param.name); });

TEST_F(ChatRequestFrameTest, PausedAdmissionIsRefusedWithoutALogEntry) {
  auto pause = state_->request_queue->pause_admission_if_idle();
  ASSERT_TRUE(pause) << pause.error();

  const Reply reply = call("chat/completions");

  EXPECT_EQ(reply.result(), http::status::service_unavailable);
  EXPECT_EQ(reply["x-request-id"], "req-1");
  EXPECT_EQ(reply[http::field::retry_after], "10");
  EXPECT_EQ(gateway_error_message(reply),
            "Vellumo runtime maintenance is draining admission. No generation was started.");
  for (const auto& entry : log_entries()) {
    EXPECT_NE(entry.level, core::LogLevel::warning) << entry.message;
  }
}

TEST_F(ChatRequestFrameTest, RequestIdsIncreaseAcrossTheThreeRoutes) {
  const std::vector<std::string> routes{"chat/completions", "completions", "responses",
                                        "chat/completions"};
  for (std::size_t i = 0; i < routes.size(); ++i) {
    const Reply reply = call(routes[i], "not json");
    EXPECT_EQ(reply.result(), http::status::bad_request);
    EXPECT_EQ(reply["x-request-id"], "req-" + std::to_string(i + 1));
  }
  EXPECT_EQ(state_->chat_request_counter.load(), routes.size());
  EXPECT_GT(state_->last_request_start_ms.load(), 0u);
}

TEST_F(ChatRequestFrameTest, AnIdleUnloadedModelIsReloadedUnderItsOwnRequestId) {
  auto sink = std::make_shared<vellumo::testing::RecordingEventSink>();
  ASSERT_TRUE(state_->app_handle.set(sink));
  ASSERT_TRUE(state_->last_model.set(
      engine::LoadedModelRequest{.model_path = "/models/tiny.gguf", .context = 4096}));

  const Reply reply = call("chat/completions");

  EXPECT_EQ(reply.result(), http::status::service_unavailable);
  EXPECT_EQ(reply["x-request-id"], "req-1");
  EXPECT_EQ(reply[http::field::retry_after], "5");
  EXPECT_EQ(gateway_error_message(reply), "Selected GGUF file does not exist.");
  const auto started = find_entry("req-2", "lazy_reload");
  ASSERT_TRUE(started.has_value());
  EXPECT_EQ(started->level, core::LogLevel::info);
  EXPECT_EQ(started->message,
            "Model was unloaded while idle; reloading it for this request (weights only, the KV "
            "prefix is restored).");
  const auto failed = find_entry("req-2", "model_load_failed");
  ASSERT_TRUE(failed.has_value());
  EXPECT_EQ(failed->context_window, 4096u);
  const auto refused = find_entry("req-1", "lazy_reload");
  ASSERT_TRUE(refused.has_value());
  EXPECT_EQ(refused->level, core::LogLevel::warning);
  EXPECT_EQ(state_->load_busy.load(), 0);
  bool progress_reported = false;
  for (const auto& event : sink->events()) {
    progress_reported |= event.name == "runtime-progress" &&
                         event.payload.at("stage") == "Model load failed";
  }
  EXPECT_TRUE(progress_reported);
  EXPECT_TRUE(engine_->requests().empty());
}

TEST_F(ChatRequestFrameTest, AWaitWithoutATurnTimesOutAfterTheQueuedLine) {
  api::QueuePermit busy = occupy_engine_slot();

  const Reply reply = call("chat/completions");

  EXPECT_EQ(reply.result(), http::status::gateway_timeout);
  EXPECT_EQ(reply["x-request-id"], "req-1");
  EXPECT_EQ(reply[http::field::retry_after], "10");
  const std::string text =
      "Timed out waiting 600 seconds for a free inference slot. No generation was started.";
  EXPECT_EQ(gateway_error_message(reply), text);
  const auto queued = find_entry("req-1", "queued");
  ASSERT_TRUE(queued.has_value());
  EXPECT_EQ(queued->message,
            "Waiting for inference slot • queue position 1 • active 1/1 • timeout 600s • ETA "
            "calibrating");
  EXPECT_EQ(queued->model, "local-model");
  const auto exit = find_entry("req-1", "queue_exit");
  ASSERT_TRUE(exit.has_value());
  EXPECT_EQ(exit->message, text);
  EXPECT_EQ(exit->status_code, 504);
  EXPECT_EQ(state_->request_queue->snapshot(1).pending, 0u);
}

TEST_F(ChatRequestFrameTest, AWaitingRequestWithdrawnFromTheQueueGets410) {
  api::QueuePermit busy = occupy_engine_slot();
  TestHttpClient client(endpoint_);
  client.send(post("chat/completions"));
  wait_until_pending(1);

  ASSERT_TRUE(state_->request_queue->cancel_pending("req-1"));
  const Reply reply = client.read_reply();

  EXPECT_EQ(reply.result(), http::status::gone);
  EXPECT_EQ(reply["x-request-id"], "req-1");
  EXPECT_EQ(reply[http::field::retry_after], "0");
  const std::string text = "Queued request cancelled before inference started.";
  EXPECT_EQ(gateway_error_message(reply), text);
  const auto exit = find_entry("req-1", "queue_exit");
  ASSERT_TRUE(exit.has_value());
  EXPECT_EQ(exit->message, text);
  EXPECT_EQ(exit->status_code, 410);
  EXPECT_TRUE(engine_->requests().size() == 1u && engine_->requests()[0].target == "/health");
}

// The queue wait of the default timings, long enough for the test to act while a request waits.
class ChatRequestQueueTurnTest : public ChatRequestFrameTest {
 public:
  Timing server_timing() const override { return {}; }
};

TEST_F(ChatRequestQueueTurnTest, AReloadableRequestWhoseModelWasUnloadedWhileItWaitedIsRefused) {
  ASSERT_TRUE(state_->last_model.set(
      engine::LoadedModelRequest{.model_path = "/models/tiny.gguf", .context = 4096}));
  state_->model_loaded.store(1);
  std::optional<api::QueuePermit> busy = occupy_engine_slot();
  TestHttpClient client(endpoint_);
  client.send(post("chat/completions"));
  wait_until_pending(1);

  state_->model_loaded.store(0);
  busy.reset();
  const Reply reply = client.read_reply();

  EXPECT_EQ(reply.result(), http::status::service_unavailable);
  EXPECT_EQ(reply["x-request-id"], "req-1");
  EXPECT_EQ(reply[http::field::retry_after], "5");
  EXPECT_EQ(gateway_error_message(reply),
            "The model changed while the request waited in the queue. Retry on the active model.");
  EXPECT_TRUE(engine_->requests().size() == 1u && engine_->requests()[0].target == "/health");
}

}  // namespace
}  // namespace vellumo::chat
