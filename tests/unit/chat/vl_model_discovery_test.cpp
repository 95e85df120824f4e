// list_vl_models over real loopback HTTP against the vision-language endpoint double: the
// model list, the bearer key, and every refusal text.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "app/command_registry.h"
#include "core/async_runtime.h"
#include "core/commands/command_context.h"
#include "core/runtime_state.h"
#include "fakes/fake_vision_provider.h"
#include "support/ports.h"
#include "support/temp_app_data.h"
#include "support/test_state.h"
#include "support/scripted_file_dialog.h"

namespace vellumo::chat {
namespace {

using nlohmann::json;
using vellumo::testing::FakeVisionProvider;
using vellumo::testing::ScriptedAnswer;

constexpr char kKey[] = "sk-vision-0123456789";

class ListVlModelsTest : public vellumo::testing::TempAppDataTest {
 protected:
  void SetUp() override {
    TempAppDataTest::SetUp();
    core::RuntimeStateInit init;
    init.http = HttpClient::create(runtime_.executor()).value();
    init.vl_config = VlConfig{true, provider_.base_url() + "/models", kKey, "qwen2.5-vl-7b"};
    state_ =
        std::make_unique<core::RuntimeState>(vellumo::testing::with_request_queue(std::move(init)));
    runtime_.start();
  }

  // The state (and its HTTP client) goes before the run time it works on.
  void TearDown() override {
    context_.reset();
    state_.reset();
    runtime_.stop();
    TempAppDataTest::TearDown();
  }

  core::CommandAnswer list(const json& args) {
    if (!context_) {
      context_.emplace(core::CommandContext{*state_, hf_download_, app_update_, runtime_, dialog_});
    }
    return table_.invoke(*context_, "list_vl_models", args);
  }

  // The Authorization header of the provider's only request, "" when none was sent.
  std::string sent_authorization() {
    const auto seen = provider_.requests();
    EXPECT_EQ(seen.size(), 1u);
    return seen.empty() ? "?" : seen[0].header("authorization").value_or("");
  }

  FakeVisionProvider provider_;
  core::AsyncRuntime runtime_{2, 1};
  std::unique_ptr<core::RuntimeState> state_;
  core::HfDownloadState hf_download_;
  core::AppUpdateState app_update_;
  vellumo::testing::ScriptedFileDialog dialog_;
  std::optional<core::CommandContext> context_;
  const core::CommandTable table_ = app::build_command_table();
};

TEST_F(ListVlModelsTest, AnswersEveryUsableModelInTheProvidersOrder) {
  provider_.script_models({vellumo::testing::model_list(json::array({
      {{"id", "  My-VL-Model  "}},
      {{"id", "text-8b"}, {"architecture", {{"input_modalities", json::array({"text"})}}}},
      {{"id", 42}},
      {{"id", "text-8b"}},
  }))});

  const auto answer =
      list({{"endpoint", provider_.base_url()}, {"apiKey", std::string(" ") + kKey}});

  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->dump(), R"({"models":[{"id":"My-VL-Model","vision":true,"verified":false},)"
                            R"({"id":"text-8b","vision":false,"verified":true},)"
                            R"({"id":"text-8b","vision":false,"verified":false}]})");
  const auto seen = provider_.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[0].path, "/v1/models");
  EXPECT_EQ(seen[0].header("authorization"), std::string("Bearer ") + kKey);
}

TEST_F(ListVlModelsTest, AnEmptyDataArrayIsAnEmptyList) {
  provider_.script_models({vellumo::testing::model_list(json::array())});
  const auto answer = list({{"endpoint", provider_.base_url()}, {"apiKey", ""}});
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->dump(), R"({"models":[]})");
}

struct KeyCase {
  const char* name;
  std::string sent_key;
  std::string probed_path;    // of the endpoint probed, on the provider's address
  std::string stored_path;    // of the stored endpoint, on the provider's address
  std::string authorization;  // "" for none
};

void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.name; }

class ListVlModelsKeyTest : public ListVlModelsTest, public ::testing::WithParamInterface<KeyCase> {
 protected:
  std::string on_provider(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(provider_.port()) + path;
  }
};

TEST_P(ListVlModelsKeyTest, SendsTheKeyOnlyAsBearerOfTheProbedEndpoint) {
  ASSERT_TRUE(state_->vl_config.set(
      VlConfig{true, on_provider(GetParam().stored_path), kKey, "qwen2.5-vl-7b"}));
  const auto answer =
      list({{"endpoint", on_provider(GetParam().probed_path)}, {"apiKey", GetParam().sent_key}});
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(sent_authorization(), GetParam().authorization);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ListVlModelsKeyTest,
    ::testing::Values(
        KeyCase{"EmptyKeySendsNone", "", "/v1", "/v1", ""},
        KeyCase{"SpacesOnlySendNone", "   ", "/v1", "/v1", ""},
        KeyCase{"TypedKeyIsTrimmed", "\tk-1 ", "/v1/chat/completions", "/v1", "Bearer k-1"},
        // The same model list under another spelling of the endpoint.
        KeyCase{"MaskOnTheStoredEndpointSendsTheStoredKey", "********", "/v1/", "/v1/models",
                std::string("Bearer ") + kKey},
        KeyCase{"MaskOnAnotherEndpointSendsNoKey", "********", "/v1", "/other/v1", ""}),
    [](const auto& test) { return std::string(test.param.name); });

struct RefusalCase {
  const char* name;
  ScriptedAnswer models;
  std::string error;
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class ListVlModelsRefusalTest : public ListVlModelsTest,
                                public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(ListVlModelsRefusalTest, AnswersTheDocumentedText) {
  provider_.script_models({GetParam().models});
  const auto answer = list({{"endpoint", provider_.base_url()}, {"apiKey", kKey}});
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ListVlModelsRefusalTest,
    ::testing::Values(
        RefusalCase{"Unauthorized",
                    {.status = 401, .body = R"({"error":"bad key"})"},
                    "Vision model discovery returned HTTP 401"},
        RefusalCase{
            "ServerError", {.status = 503, .body = ""}, "Vision model discovery returned HTTP 503"},
        RefusalCase{
            "NotJson", {.body = "<html>models</html>"}, "Vision model list is not valid JSON"},
        RefusalCase{"NoData",
                    {.body = R"({"object":"list"})"},
                    "The provider did not return an OpenAI-compatible models.data array"},
        RefusalCase{"DataNotAnArray",
                    {.body = R"({"data":{"id":"m"}})"},
                    "The provider did not return an OpenAI-compatible models.data array"},
        RefusalCase{"ListIsAnArray",
                    {.body = R"([{"id":"m"}])"},
                    "The provider did not return an OpenAI-compatible models.data array"}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(ListVlModelsTest, AnEndpointThatIsRefusedIsNeverCalled) {
  const std::pair<std::string, std::string> cases[] = {
      {"ftp://127.0.0.1/v1", "Vision API URL must be an HTTP(S) endpoint"},
      {"http://me:" + std::string(kKey) + "@127.0.0.1/v1", "Do not put API credentials in the URL"},
      {provider_.base_url() + "/api", "Enter a /v1 base URL or /v1/chat/completions endpoint"},
      {"not a url", "Vision API URL is invalid"}};
  for (const auto& [endpoint, error] : cases) {
    const auto answer = list({{"endpoint", endpoint}, {"apiKey", kKey}});
    ASSERT_FALSE(answer) << endpoint;
    EXPECT_EQ(answer.error(), error) << endpoint;
  }
  EXPECT_TRUE(provider_.requests().empty());
}

TEST_F(ListVlModelsTest, TransportFailureNamesTheClientErrorButNeverTheKey) {
  const std::string closed =
      "http://127.0.0.1:" + std::to_string(vellumo::testing::ephemeral_loopback_port()) + "/v1";
  const auto answer = list({{"endpoint", closed}, {"apiKey", kKey}});
  ASSERT_FALSE(answer);
  EXPECT_TRUE(answer.error().starts_with("Vision model discovery failed: ")) << answer.error();
  EXPECT_GT(answer.error().size(), std::string("Vision model discovery failed: ").size());
  EXPECT_EQ(answer.error().find(kKey), std::string::npos);
}

TEST_F(ListVlModelsTest, BothArgumentsAreRequiredTexts) {
  const std::pair<json, std::string> cases[] = {
      {{{"apiKey", ""}}, "invalid args `endpoint` for command `list_vl_models`: "},
      {{{"endpoint", provider_.base_url()}},
       "invalid args `apiKey` for command `list_vl_models`: "},
      {{{"endpoint", 8080}, {"apiKey", ""}},
       "invalid args `endpoint` for command `list_vl_models`: "}};
  for (const auto& [args, prefix] : cases) {
    const auto answer = list(args);
    ASSERT_FALSE(answer) << args.dump();
    EXPECT_TRUE(answer.error().starts_with(prefix)) << answer.error();
  }
  EXPECT_TRUE(provider_.requests().empty());
  EXPECT_EQ(state_->vl_config.get()->endpoint, provider_.base_url() + "/models")
      << "probing stores nothing";
}

TEST_F(ListVlModelsTest, RunsOnTheAsyncRunTimeWithoutHoldingTheCaller) {
  provider_.hold_models();
  context_.emplace(core::CommandContext{*state_, hf_download_, app_update_, runtime_, dialog_});
  std::promise<core::CommandAnswer> answered;
  auto answer = answered.get_future();

  table_.start(*context_, "list_vl_models", {{"endpoint", provider_.base_url()}, {"apiKey", ""}},
               [&](core::CommandAnswer result) { answered.set_value(std::move(result)); });

  // The caller is free again while the provider still holds the model list.
  ASSERT_TRUE(provider_.wait_for_requests(1));
  EXPECT_EQ(answer.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  provider_.release_models();
  const auto models = answer.get();
  ASSERT_TRUE(models) << models.error();
  EXPECT_EQ((*models)["models"].size(), 2u);
}

}  // namespace
}  // namespace vellumo::chat
