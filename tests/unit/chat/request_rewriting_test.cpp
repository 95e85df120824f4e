// Request rewriting over real loopback HTTP, seen in the bodies the test engine received and
// in the inference log: tool_choice, the reasoning rewrites per model family, the Tandrel²
// block and the model-mismatch notice; and, on a request of the handler's own, the snapshots the
// rewriting takes for later stages and its refusals.
#include "chat/rewriting/request_rewriting.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <ostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "agents/tandrel2_runtime_block.h"
#include "chat_frame_fixture.h"
#include "core/inference_log/inference_log_entry.h"
#include "core/records/launch_request.h"
#include "core/runtime_state.h"
#include "support/test_state.h"
#include "unit/api/test_http_client.h"

namespace vellumo::chat {
namespace {

using api::testing::Reply;
using nlohmann::json;
using testing::ChatFrameFixture;

const json kUserTurn = json::array({{{"role", "user"}, {"content", "Say hello"}}});

json chat_body(json members) {
  members["messages"] = kUserTurn;
  return members;
}

json function_tool(const std::string& name) {
  return {{"type", "function"}, {"function", {{"name", name}, {"parameters", json::object()}}}};
}

class RequestRewritingTest : public ChatFrameFixture {
 public:
  Reply send(const std::string& route, const json& body) { return call(route, body.dump()); }

  // The bodies the engine received on `target`, oldest first.
  std::vector<json> engine_bodies(const std::string& target) const {
    std::vector<json> bodies;
    for (const auto& request : engine_->requests()) {
      if (request.target == target) {
        bodies.push_back(json::parse(request.body));
      }
    }
    return bodies;
  }

  // The one chat body the engine received.
  json forwarded_chat() const {
    const auto bodies = engine_bodies("/v1/chat/completions");
    EXPECT_EQ(bodies.size(), 1u);
    return bodies.empty() ? json() : bodies.front();
  }

  std::size_t entries_with(const std::string& request_id, const std::string& stage) {
    std::size_t count = 0;
    for (const auto& entry : log_entries()) {
      count += entry.request_id == request_id && entry.stage == stage;
    }
    return count;
  }
};

TEST_F(RequestRewritingTest, NamedToolChoiceReachesTheEngineAsRequiredWithItsOneTool) {
  const json tools = json::array({function_tool("read"), function_tool("grep"),
                                  function_tool("write")});
  const Reply reply = send(
      "chat/completions",
      chat_body({{"tools", tools},
                 {"tool_choice", {{"type", "function"}, {"function", {{"name", "grep"}}}}}}));

  ASSERT_EQ(reply.result(), http::status::ok) << reply.body();
  const json forwarded = forwarded_chat();
  EXPECT_EQ(forwarded.value("tools", json()), json::array({function_tool("grep")}));
  EXPECT_EQ(forwarded.value("tool_choice", json()), "required");
  const auto entry = find_entry("req-1", "tool_choice_compat", core::LogLevel::info);
  ASSERT_TRUE(entry.has_value());
  EXPECT_EQ(entry->message,
            "Hermes named-function tool_choice normalized to llama.cpp required+one-tool; the "
            "named function is preserved");
}

TEST_F(RequestRewritingTest, NullToolChoiceIsRefusedBeforeTheQueue) {
  const Reply reply = send("chat/completions", chat_body({{"tool_choice", nullptr}}));

  EXPECT_EQ(reply.result(), http::status::bad_request);
  EXPECT_EQ(reply["x-request-id"], "req-1");
  EXPECT_EQ(reply[http::field::content_type], "application/json");
  EXPECT_EQ(json::parse(reply.body()),
            json({{"error",
                   {{"message",
                     "Unsupported local tool_choice: use auto, none, required, or a named "
                     "function"},
                    {"type", "vellumo_error"}}}}));
  EXPECT_TRUE(engine_bodies("/v1/chat/completions").empty());
  EXPECT_EQ(entries_with("req-1", "tool_choice_compat"), 0u);
}

struct FamilyCase {
  std::string name;
  std::string route;
  json body;
  std::string stage;
  json expected;  // members of the forwarded body
};

void PrintTo(const FamilyCase& c, std::ostream* os) { *os << c.name; }

class FamilyRewritingTest : public RequestRewritingTest,
                            public ::testing::WithParamInterface<FamilyCase> {};

TEST_P(FamilyRewritingTest, TheEngineReceivesTheFamilysDialect) {
  const FamilyCase& c = GetParam();

  const Reply reply = send(c.route, c.body);

  ASSERT_EQ(reply.result(), http::status::ok) << reply.body();
  const auto bodies = engine_bodies("/v1/" + c.route);
  ASSERT_EQ(bodies.size(), 1u);
  for (const auto& [member, value] : c.expected.items()) {
    EXPECT_EQ(bodies[0].value(member, json()), value) << member;
  }
  EXPECT_EQ(entries_with("req-1", c.stage), 1u) << c.stage;
}

INSTANTIATE_TEST_SUITE_P(
    Families, FamilyRewritingTest,
    ::testing::Values(
        FamilyCase{"Qwen38Chat", "chat/completions",
                   chat_body({{"model", "Hermes-Qwen3.8-27B.gguf"},
                              {"reasoning", {{"effort", "high"}}}}),
                   "compatibility", {{"reasoning", {{"effort", "xhigh"}}}}},
        // The Qwen3.8 rewrite applies to every endpoint kind.
        FamilyCase{"Qwen38Completion", "completions",
                   {{"model", "Hermes-Qwen3.8-27B.gguf"},
                    {"prompt", "Say hello"},
                    {"reasoning_effort", "high"}},
                   "compatibility", {{"reasoning_effort", "xhigh"}}},
        FamilyCase{"NemotronBolt", "chat/completions",
                   chat_body({{"model", "Nemotron-3.5-Bolt-12B.gguf"},
                              {"reasoning_effort", "none"}}),
                   "thinking_compat",
                   {{"reasoning_effort", "low"},
                    {"chat_template_kwargs", {{"enable_thinking", false}}}}},
        FamilyCase{"PinnedQwen4", "chat/completions",
                   chat_body({{"model", "Qwen4-35B-A3B-Uncensored-Q4_K_M.gguf"},
                              {"reasoning_effort", "medium"}}),
                   "thinking_compat",
                   {{"reasoning_effort", "high"},
                    {"chat_template_kwargs",
                     {{"enable_thinking", true}, {"reasoning_effort", "high"}}}}}),
    [](const auto& test_case) { return test_case.param.name; });

TEST_F(RequestRewritingTest, Tandrel2ModePutsTheRuntimeBlockFirst) {
  set_backend("tandrel2", testing::loopback_base_url(engine_->port()));

  const Reply reply = send("chat/completions", chat_body({{"stream", false}}));

  ASSERT_EQ(reply.result(), http::status::ok) << reply.body();
  const json messages = forwarded_chat().value("messages", json::array());
  ASSERT_EQ(messages.size(), 2u) << messages.dump();
  EXPECT_EQ(messages[0].value("role", ""), "system");
  EXPECT_TRUE(messages[0].value("content", "").starts_with(agents::kTandrel2RuntimeHeader));
  EXPECT_EQ(messages[1], kUserTurn[0]);
  const auto entry = find_entry("req-1", "tandrel2", core::LogLevel::info);
  ASSERT_TRUE(entry.has_value());
  EXPECT_EQ(entry->message, "Tandrel² runtime active • conversation profile");
  EXPECT_EQ(entry->model, "local-model");
  EXPECT_EQ(entry->stream, false);
}

TEST_F(RequestRewritingTest, ModelMismatchIsWarnedOncePerRunOfMismatches) {
  ASSERT_TRUE(state_->last_model.set(
      engine::LoadedModelRequest{.model_path = "/models/Served-Model.gguf"}));
  state_->model_loaded.store(1);
  // The third request asks for the served model and so clears the notice.
  const std::vector<std::string> models{"Other-Model", "Other-Model", "served-model",
                                        "Other-Model"};
  const std::vector<std::size_t> warnings{1, 0, 0, 1};

  for (std::size_t i = 0; i < models.size(); ++i) {
    const Reply reply = send("chat/completions", chat_body({{"model", models[i]}}));
    ASSERT_EQ(reply.result(), http::status::ok) << reply.body();
    EXPECT_EQ(entries_with(std::string(reply["x-request-id"]), "model_mismatch"), warnings[i])
        << "request " << i + 1;
  }
  const auto warning = find_entry("req-1", "model_mismatch", core::LogLevel::warning);
  ASSERT_TRUE(warning.has_value());
  EXPECT_EQ(warning->message,
            "Client requested Other-Model but the engine is serving Served-Model.gguf; the reply "
            "comes from Served-Model.gguf. Load Other-Model in Vellumo if that is not what you "
            "want.");
  EXPECT_EQ(warning->model, "Other-Model");
  EXPECT_EQ(engine_bodies("/v1/chat/completions").size(), models.size());
}

// Rewriting a request of the handler's own, without HTTP: the snapshots and the refusals.
class RewriteInProcessTest : public ::testing::Test {
 public:
  void SetUp() override {
    core::RuntimeStateInit init;
    init.language_policy = kConfigured;
    state_ =
        std::make_shared<core::RuntimeState>(vellumo::testing::with_request_queue(std::move(init)));
    ASSERT_TRUE(state_->context_window.set(8192));
  }

  ChatRequest request_for(const std::string& mode, const json& body) const {
    ChatRequest request;
    request.state = state_;
    request.request_id = "req-1";
    request.endpoint_kind = core::EndpointKind::chat_completions;
    request.body = body;
    request.backend = {.mode = core::ConfiguredMode::from_text(mode),
                       .base_url = "http://127.0.0.1:1/v1",
                       .model = "configured-model"};
    return request;
  }

  std::vector<core::InferenceLogEntry> log_entries() const {
    return state_->inference_log
        .with([](core::InferenceLogRing& ring) { return ring.copy_entries(); })
        .value();
  }

  static constexpr LanguagePolicy kConfigured{.reasoning = Language::en,
                                              .response = Language::en};
  std::shared_ptr<core::RuntimeState> state_;
};

struct SnapshotCase {
  std::string name;
  json body;
  bool poisoned_locks;
  std::string model;
  LanguagePolicy language;
  std::uint32_t context_window;
};

void PrintTo(const SnapshotCase& c, std::ostream* os) { *os << c.name; }

class RewriteSnapshotTest : public RewriteInProcessTest,
                            public ::testing::WithParamInterface<SnapshotCase> {};

// Every backend gets the snapshots; "external" gets no other rewrite.
TEST_P(RewriteSnapshotTest, FixesModelLanguageAndContextWindow) {
  const SnapshotCase& c = GetParam();
  if (c.poisoned_locks) {
    state_->language_policy.poison_for_testing();
    state_->context_window.poison_for_testing();
  }
  ChatRequest request = request_for("external", c.body);

  EXPECT_TRUE(rewrite_request(request).has_value());

  EXPECT_EQ(request.model, c.model);
  EXPECT_EQ(request.body.value("model", json()), c.model);
  EXPECT_EQ(request.language, c.language);
  EXPECT_EQ(request.context_window, c.context_window);
}

constexpr LanguagePolicy kFallback{.reasoning = Language::th, .response = Language::auto_detect};

INSTANTIATE_TEST_SUITE_P(
    Snapshots, RewriteSnapshotTest,
    ::testing::Values(
        SnapshotCase{"RequestedModel", chat_body({{"model", "asked-model"}}), false,
                     "asked-model", RewriteInProcessTest::kConfigured, 8192},
        SnapshotCase{"NoModel", chat_body({}), false, "configured-model",
                     RewriteInProcessTest::kConfigured, 8192},
        SnapshotCase{"BlankModel", chat_body({{"model", " "}}), false, "configured-model",
                     RewriteInProcessTest::kConfigured, 8192},
        SnapshotCase{"PoisonedLocks", chat_body({}), true, "configured-model", kFallback,
                     65536}),
    [](const auto& test_case) { return test_case.param.name; });

struct RefusalCase {
  std::string name;
  std::string mode;
  json body;
  http::status status;
  std::string text;
  std::optional<std::string> logged;  // the error entry of "<stage>: <message>" written first
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class RewriteRefusalTest : public RewriteInProcessTest,
                           public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(RewriteRefusalTest, AnswersTheTextAndLogsWhatFailed) {
  const RefusalCase& c = GetParam();
  ChatRequest request = request_for(c.mode, c.body);

  const auto outcome = rewrite_request(request);

  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error().status, c.status);
  EXPECT_EQ(outcome.error().headers["x-request-id"], "req-1");
  EXPECT_EQ(json::parse(outcome.error().body).at("error").at("message"), c.text);
  const auto entries = log_entries();
  if (!c.logged) {
    EXPECT_TRUE(entries.empty());
    return;
  }
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].level, core::LogLevel::error);
  EXPECT_EQ(entries[0].stage + ": " + entries[0].message, *c.logged);
  EXPECT_EQ(entries[0].status_code, static_cast<std::uint16_t>(c.status));
}

const json kImageSystemMessage = {
    {"role", "system"},
    {"content", json::array({{{"type", "image_url"}, {"image_url", {{"url", "x"}}}}})}};

INSTANTIATE_TEST_SUITE_P(
    Refusals, RewriteRefusalTest,
    ::testing::Values(
        RefusalCase{"Tandrel2Transformation", "tandrel2", {{"messages", "hi"}},
                    http::status::internal_server_error,
                    "Tandrel² request transformation failed",
                    "tandrel2: Tandrel² request transformation failed: messages must be an "
                    "array"},
        RefusalCase{"SystemMessageImage", "local",
                    {{"messages", json::array({kUserTurn[0], kImageSystemMessage})}},
                    http::status::bad_request,
                    "System/developer messages must contain text only; image input belongs in "
                    "a user message",
                    "system_message_compat: Unsupported system message content: "
                    "System/developer messages must contain text only; image input belongs in "
                    "a user message"},
        RefusalCase{"ToolChoiceNamedTwice", "local",
                    chat_body({{"tools", json::array({function_tool("read"),
                                                      function_tool("read")})},
                               {"tool_choice",
                                {{"type", "function"}, {"function", {{"name", "read"}}}}}}),
                    http::status::bad_request,
                    "Named tool_choice function 'read' must appear exactly once in tools",
                    std::nullopt}),
    [](const auto& test_case) { return test_case.param.name; });

TEST(CollectStringIds, TakesOnlyStringValuesOfObjectsThatHaveTheKey) {
  const json tool_calls = json::parse(
      R"([{"id":"call_1"},{"id":7},{"type":"function"},"call_x",{"id":"call_2"},{"id":"call_1"}])");
  EXPECT_EQ(collect_string_ids(tool_calls, "id"), (std::set<std::string>{"call_1", "call_2"}));
  EXPECT_EQ(collect_string_ids(tool_calls, "tool_call_id"), std::set<std::string>{});
  EXPECT_EQ(collect_string_ids(json::object(), "id"), std::set<std::string>{});
}


}  // namespace
}  // namespace vellumo::chat
