// vellumo-cmd as a real child process: the state built the way the application starts (without
// its writes), one window command, its answer on standard output or its error on standard error.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fakes/fake_vision_provider.h"
#include "platform/process.h"
#include "support/file_text.h"
#include "support/temp_app_data.h"

namespace vellumo {
namespace {

using vellumo::testing::read_text;
using vellumo::testing::write_text;

// Generous: only for liveness, never a measure of speed.
constexpr auto kDeadline = std::chrono::seconds(60);

struct CommandRun {
  int exit_code = -1;
  std::string out;
  std::string err;
};

// A file planted before the run or expected after it, relative to %LOCALAPPDATA%\Vellumo.
struct DataFile {
  std::string name;
  std::string text;
};

class VellumoCmdTest : public vellumo::testing::TempAppDataTest {
 protected:
  std::filesystem::path data_dir() const { return local_app_data() / "Vellumo"; }

  void plant(const std::vector<DataFile>& files) const {
    for (const auto& file : files) {
      write_text(data_dir() / file.name, file.text);
    }
  }

  // The child inherits this test's LOCALAPPDATA, TEMP and USERPROFILE.
  static CommandRun run(const std::vector<std::string>& args,
                        const std::map<std::string, std::optional<std::string>>& env = {}) {
    platform::ProcessSpec spec;
    spec.program = VELLUMO_CMD;
    spec.args = args;
    spec.env = env;
    spec.env.emplace("VELLUMO_CMD_DIALOG_ANSWER", std::nullopt);
    auto output = platform::run_hidden_command(std::move(spec), kDeadline);
    EXPECT_TRUE(output) << output.error();
    if (!output) {
      return {};
    }
    EXPECT_FALSE(output->timed_out);
    return {output->status.code, std::move(output->stdout_bytes), std::move(output->stderr_bytes)};
  }
};

constexpr const char* kTandrelRoute =
    R"({"mode": "tandrel2", "baseUrl": "http://127.0.0.1:11436/v1", "model": "qwen",)"
    R"( "runtimeSelectionVersion": 1})";

// The end of a virtual-GPU status after its settings when no engine ran and the monitor has
// not sampled (vellumo-cmd starts no monitor), with the line feed.
const std::string kStatusWithoutEngine =
    R"(,"active":null,"thermal":{"temperatureC":null,"gpuName":"","sampledAtMs":0,)"
    R"("throttled":false,"admissionBlocked":false,"coolSinceMs":null,"sensorAvailable":false,)"
    R"("tier":"normal","idleFloorC":null,"slopeCPerMin":0.0,"secondsToWall":null,)"
    R"("coolSplitActive":false,"coolingUnverified":false,"criticalC":0,"coolStreakMs":0},)"
    R"("benchmarks":[],"autoChoice":"single","pendingReload":false,"activeRequests":0})"
    "\n";

struct CommandCase {
  const char* name;
  std::vector<DataFile> planted;
  std::string command;
  std::string args;
  int exit_code;
  std::string out;  // standard output, line feed included
  std::string err;  // standard error, line feed included
  std::vector<DataFile> written;
};

void PrintTo(const CommandCase& c, std::ostream* os) { *os << c.name; }

const CommandCase kCommandCases[] = {
    {"SetBackendConfigExternal",
     {{"backend-route.json", kTandrelRoute}},
     "set_backend_config",
     R"({"config": {"mode": "external", "baseUrl": "https://api.example.com/v1/",)"
     R"( "apiKey": "sk-secret", "model": "gpt", "llamaServerPath": ""}})",
     0,
     R"({"mode":"external","baseUrl":"https://api.example.com/v1","apiKey":"********",)"
     R"("model":"gpt","llamaServerPath":""})"
     "\n",
     "",
     {{"backend-route.json",
       "{\n  \"mode\": \"external\",\n  \"baseUrl\": \"https://api.example.com/v1\",\n"
       "  \"model\": \"gpt\",\n  \"runtimeSelectionVersion\": 1\n}"}}},
    {"SetBackendConfigLeavingBrambleDexIsRefused",
     {},
     "set_backend_config",
     R"({"config": {"mode": "tandrel2", "baseUrl": "http://127.0.0.1:11436/v1", "apiKey": "",)"
     R"( "model": "qwen", "llamaServerPath": ""}})",
     1,
     "",
     "Use Runtime selector to switch BrambleDex; unload first\n",
     {}},
    {"SetBackendConfigWithoutConfig",
     {},
     "set_backend_config",
     "{}",
     1,
     "",
     "invalid args `config` for command `set_backend_config`: command set_backend_config "
     "missing required key config\n",
     {}},
    {"SetBackendConfigWithAnIncompleteRecord",
     {},
     "set_backend_config",
     R"({"config": {"mode": "local"}})",
     1,
     "",
     "invalid args `config` for command `set_backend_config`: missing field \"baseUrl\"\n",
     {}},
    {"GetAutoloadWithoutFile", {}, "get_autoload_saved_model", "{}", 0, "{\"enabled\":true}\n",
     "", {}},
    {"GetAutoloadSwitchedOff",
     {{"autoload-saved-model.txt", " 0\n"}},
     "get_autoload_saved_model",
     "{}",
     0,
     "{\"enabled\":false}\n",
     "",
     {}},
    {"SetAutoloadOff",
     {},
     "set_autoload_saved_model",
     R"({"enabled": false})",
     0,
     "{\"enabled\":false}\n",
     "",
     {{"autoload-saved-model.txt", "0"}}},
    {"SetAutoloadWithoutEnabled",
     {},
     "set_autoload_saved_model",
     "{}",
     1,
     "",
     "invalid args `enabled` for command `set_autoload_saved_model`: command "
     "set_autoload_saved_model missing required key enabled\n",
     {}},
    {"SetAutoloadWithAText",
     {},
     "set_autoload_saved_model",
     R"({"enabled": "no"})",
     1,
     "",
     "invalid args `enabled` for command `set_autoload_saved_model`: expected a boolean, found a "
     "string\n",
     {}},
    {"GetSmartPrefixStatusAtStart",
     {},
     "get_smart_prefix_status",
     "{}",
     0,
     R"({"enabled":true,"stage":"learning","detail":"Waiting for repeated system/developer )"
     R"(instructions from real Hermes requests","repeatedMatches":0,"candidateBytes":null,)"
     R"("lastDurationMs":null,"lastWarmedEpoch":null,"engineEpoch":0,"retainsPromptOnDisk":false})"
     "\n",
     "",
     {}},
    {"SetSmartPrefixDisabled",
     {},
     "set_smart_prefix_enabled",
     R"({"enabled": false})",
     0,
     R"({"enabled":false,"stage":"disabled","detail":"Smart Prefix Prefill is disabled",)"
     R"("repeatedMatches":0,"candidateBytes":null,"lastDurationMs":null,"lastWarmedEpoch":null,)"
     R"("engineEpoch":0,"retainsPromptOnDisk":false})"
     "\n",
     "",
     {{"smart-prefix-settings.json", R"({"enabled":false})"}}},
    {"SetSmartPrefixWithoutEnabled",
     {},
     "set_smart_prefix_enabled",
     "{}",
     1,
     "",
     "invalid args `enabled` for command `set_smart_prefix_enabled`: command "
     "set_smart_prefix_enabled missing required key enabled\n",
     {}},
    {"GetLanguagePolicyDefault", {}, "get_language_policy", "{}", 0,
     "{\"reasoning\":\"th\",\"response\":\"auto\"}\n", "", {}},
    {"GetLanguagePolicyFromFile",
     {{"language-policy.json", R"({"reasoning": "en", "response": "th"})"}},
     "get_language_policy",
     "{}",
     0,
     "{\"reasoning\":\"en\",\"response\":\"th\"}\n",
     "",
     {}},
    {"SetLanguagePolicy",
     {},
     "set_language_policy",
     R"({"policy": {"reasoning": "en", "response": "en"}})",
     0,
     "{\"reasoning\":\"en\",\"response\":\"en\"}\n",
     "",
     {{"language-policy.json", "{\n  \"reasoning\": \"en\",\n  \"response\": \"en\"\n}"}}},
    {"SetLanguagePolicyWithAnUnknownLanguage",
     {},
     "set_language_policy",
     R"({"policy": {"reasoning": "fr", "response": "en"}})",
     1,
     "",
     "invalid args `policy` for command `set_language_policy`: field \"reasoning\": unknown "
     "variant, expected one of `auto`, `th`, `en`\n",
     {}},
    {"GetVlConfigWithoutFile", {}, "get_vl_config", "{}", 0,
     R"({"enabled":false,"endpoint":"","apiKey":"","model":""})"
     "\n",
     "", {}},
    {"GetVlConfigMasksTheKey",
     {{"vl-settings.json",
       R"({"enabled": true, "endpoint": "http://127.0.0.1:9/v1", "apiKey": "sk-plain",)"
       R"( "model": "qwen-vl"})"}},
     "get_vl_config",
     "{}",
     0,
     R"({"enabled":true,"endpoint":"http://127.0.0.1:9/v1","apiKey":"********","model":"qwen-vl"})"
     "\n",
     "",
     {}},
    {"GetEngineLogTailOfTheRunnerLog",
     {{"brambledex-managed.log", "first\r\nsecond\n"}},
     "get_engine_log_tail",
     R"({"lines": 5})",
     0,
     "\"first\\nsecond\"\n",
     "",
     {}},
    {"GetEngineLogTailBeforeTheEngineWroteALog",
     {{"backend-route.json", kTandrelRoute}},
     "get_engine_log_tail",
     R"({"lines": 300})",
     0,
     "\"\"\n",
     "",
     {}},
    {"GetVgpuStatusWithoutFile",
     {},
     "get_vgpu_status",
     "{}",
     0,
     R"({"config":{"mode":"single","thermalProtection":false,"p100CoolingVerified":false,)"
     R"("warningC":75,"criticalC":80,"recoveryC":70,"idleUnloadMinutes":0,)"
     R"("cpuFallbackOnCritical":false})" + kStatusWithoutEngine,
     "",
     {}},
    {"SetVgpuConfigStoresAndAnswersTheStatus",
     {},
     "set_vgpu_config",
     R"({"config": {"mode": "hybrid", "thermalProtection": true, "criticalC": 85}})",
     0,
     R"({"config":{"mode":"hybrid","thermalProtection":true,"p100CoolingVerified":false,)"
     R"("warningC":75,"criticalC":85,"recoveryC":70,"idleUnloadMinutes":0,)"
     R"("cpuFallbackOnCritical":false})" + kStatusWithoutEngine,
     "",
     {{"virtual-gpu.json",
       "{\n  \"config\": {\n    \"mode\": \"hybrid\",\n    \"thermalProtection\": true,\n"
       "    \"p100CoolingVerified\": false,\n    \"warningC\": 75,\n    \"criticalC\": 85,\n"
       "    \"recoveryC\": 70,\n    \"idleUnloadMinutes\": 0,\n"
       "    \"cpuFallbackOnCritical\": false\n  },\n  \"benchmarks\": [],\n"
       "  \"settingsVersion\": 1\n}"}}},
    {"SetVgpuConfigCriticalOutOfRangeLeavesTheFile",
     {{"virtual-gpu.json", R"({"config": {"mode": "hybrid"}, "settingsVersion": 1})"}},
     "set_vgpu_config",
     R"({"config": {"criticalC": 95}})",
     1,
     "",
     "Invalid thermal thresholds: recovery < warning <= critical (60–90°C)\n",
     {{"virtual-gpu.json", R"({"config": {"mode": "hybrid"}, "settingsVersion": 1})"}}},
    {"UnknownCommand", {}, "no_such_command", "{}", 1, "", "Command no_such_command not found\n",
     {}},
    {"NameDifferingInCaseIsUnknown", {}, "Get_vl_config", "{}", 1, "",
     "Command Get_vl_config not found\n", {}},
};

class VellumoCmdCommandTest : public VellumoCmdTest,
                              public ::testing::WithParamInterface<CommandCase> {};

TEST_P(VellumoCmdCommandTest, AnswersOnStdoutOrFailsOnStderr) {
  const CommandCase& c = GetParam();
  plant(c.planted);

  const auto result = run({c.command, c.args});

  EXPECT_EQ(result.exit_code, c.exit_code);
  EXPECT_EQ(result.out, c.out);
  EXPECT_EQ(result.err, c.err);
  for (const auto& file : c.written) {
    EXPECT_EQ(read_text(data_dir() / file.name), std::optional<std::string>(file.text))
        << file.name;
  }
}

INSTANTIATE_TEST_SUITE_P(Commands, VellumoCmdCommandTest, ::testing::ValuesIn(kCommandCases),
                         [](const auto& test_param) { return std::string(test_param.param.name); });

struct DaysCase {
  const char* args;
  int days;
};

class VellumoCmdTokenUsageTest : public VellumoCmdTest,
                                 public ::testing::WithParamInterface<DaysCase> {};

TEST_P(VellumoCmdTokenUsageTest, DaysAreClampedToTheReportWindow) {
  const auto result = run({"get_token_usage", GetParam().args});

  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(nlohmann::json::parse(result.out).at("days"), GetParam().days);
}

INSTANTIATE_TEST_SUITE_P(Days, VellumoCmdTokenUsageTest,
                         ::testing::Values(DaysCase{R"({"days": 0})", 1},
                                           DaysCase{R"({"days": 366})", 365},
                                           DaysCase{R"({"days": 7})", 7},
                                           DaysCase{"{}", 90}));

TEST_F(VellumoCmdTest, FileDialogAnswersFromTheEnvironment) {
  const auto chosen = run({"choose_llama_server", "{}"},
                          {{"VELLUMO_CMD_DIALOG_ANSWER", "/opt/llama/llama-server"}});
  EXPECT_EQ(chosen.exit_code, 0) << chosen.err;
  EXPECT_EQ(chosen.out, "\"/opt/llama/llama-server\"\n");

  const auto cancelled = run({"choose_llama_server", "{}"});
  EXPECT_EQ(cancelled.exit_code, 0) << cancelled.err;
  EXPECT_EQ(cancelled.out, "null\n");
}

// The user's files as the running application left them: a diagnostics log, a route on the
// application's engine port (start-up would move it to this process's port) and a virtual-GPU
// file from before settings versions (start-up would migrate it).
const std::vector<DataFile> kApplicationFiles = {
    {"diagnostics.jsonl",
     R"({"timestampMs":1,"desktopPid":7,"version":"0.1.0","event":"desktop_started","fields":{}})"
     "\n"},
    {"backend-route.json",
     R"({"mode": "tandrel2", "baseUrl": "http://127.0.0.1:11449/v1", "model": "qwen",)"
     R"( "runtimeSelectionVersion": 1})"},
    {"virtual-gpu.json", R"({"config": {"idleUnloadMinutes": 10}})"},
};

class VellumoCmdReadOnlyTest : public VellumoCmdTest,
                               public ::testing::WithParamInterface<const char*> {};

TEST_P(VellumoCmdReadOnlyTest, LeavesTheUsersFilesByteIdentical) {
  plant(kApplicationFiles);

  const auto result = run({GetParam(), "{}"});

  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.err, "");
  for (const auto& file : kApplicationFiles) {
    EXPECT_EQ(read_text(data_dir() / file.name), std::optional<std::string>(file.text))
        << file.name;
  }
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(data_dir())) {
    ++files;
  }
  EXPECT_EQ(files, kApplicationFiles.size()) << "no file was added";
}

INSTANTIATE_TEST_SUITE_P(Commands, VellumoCmdReadOnlyTest,
                         ::testing::Values("get_app_version", "get_vl_config",
                                           "get_language_policy", "get_autoload_saved_model"),
                         [](const auto& test_param) { return std::string(test_param.param); });

TEST_F(VellumoCmdTest, UsageErrors) {
  for (const auto& args : std::vector<std::vector<std::string>>{
           {}, {"get_vl_config"}, {"get_vl_config", "{}", "extra"}, {"get_vl_config", "{"}}) {
    const auto result = run(args);
    EXPECT_EQ(result.exit_code, 2) << ::testing::PrintToString(args);
    EXPECT_EQ(result.out, "");
    EXPECT_FALSE(result.err.empty());
  }
}

TEST_F(VellumoCmdTest, ACommandOnTheAsyncRunTimeIsWaitedFor) {
  vellumo::testing::FakeVisionProvider provider;

  const auto listed =
      run({"list_vl_models",
           nlohmann::json{{"endpoint", provider.base_url()}, {"apiKey", ""}}.dump()});

  ASSERT_EQ(listed.exit_code, 0) << listed.err;
  const auto models = nlohmann::json::parse(listed.out)["models"];
  ASSERT_EQ(models.size(), 2u) << listed.out;
  EXPECT_EQ(models[0]["id"], "qwen2.5-vl-7b");
  EXPECT_EQ(models[1]["id"], "text-only-8b");
  EXPECT_EQ(provider.requests().size(), 1u);
}

TEST_F(VellumoCmdTest, PreviewRuntimePlanEndsItsRationaleWithTheLoadTimeBudget) {
  // A GGUF whose header is all the preview reads of it.
  const auto model = root() / "models" / "small.gguf";
  write_text(model, std::string("GGUF\x03\x00\x00\x00", 8) + std::string(16, '\0'));

  const auto previewed = run({"preview_runtime_plan",
                              nlohmann::json{{"modelPath", model.string()},
                                             {"context", 16384},
                                             {"parallelSlots", 1},
                                             {"flashAttention", true},
                                             {"speculativeDecoding", false},
                                             {"speculativeMode", "none"},
                                             {"draftModelPath", ""},
                                             {"draftTokens", 0},
                                             {"performanceMode", "auto"}}
                                  .dump()});

  ASSERT_EQ(previewed.exit_code, 0) << previewed.err;
  const auto plan = nlohmann::json::parse(previewed.out);
  EXPECT_EQ(plan["promptCacheReuseTokens"], 256);
  EXPECT_TRUE(plan["rationale"].get<std::string>().ends_with(
      " Final optional prompt-cache budget is recomputed from available memory after model "
      "cleanup at load time."))
      << plan["rationale"];
  EXPECT_FALSE(std::filesystem::exists(data_dir() / "last-model.json"));
}

}  // namespace
}  // namespace vellumo
