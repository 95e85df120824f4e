// vellumo-cmd as a real child process: the state built the way the application starts (without
// its writes), one window command, its answer on standard output or its error on standard error.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/hashing.h"
#include "fakes/fake_hub.h"
#include "fakes/fake_vision_provider.h"
#include "fixed_ports/held_ports.h"
#include "platform/process/process.h"
#include "support/file_text.h"
#include "support/gguf_builder.h"
#include "support/process_exists.h"
#include "support/start_local_model_args.h"
#include "support/temp_app_data.h"

namespace vellumo {
namespace {

using vellumo::testing::read_text;
using vellumo::testing::write_text;

// Generous: only for liveness, never a measure of speed.
constexpr auto kDeadline = std::chrono::seconds(60);

// What one finished command left behind. The exit code starts at -1 so that a run that could not
// be made matches none of the codes the tests expect (0, 1 or 2).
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

// Runs vellumo-cmd once per call of run(), each time as a new process. Nothing stays in memory
// between two runs, so a test that checks a sequence of commands relies on the files under
// data_dir() to carry the state from one to the next.
class VellumoCmdTest : public vellumo::testing::TempAppDataTest {
 protected:
  std::filesystem::path data_dir() const { return local_app_data() / "Vellumo"; }

  // Call this before run(), because the command builds its state from these files when it starts.
  // An empty list writes nothing, which is how the cases named "WithoutFile" get their defaults.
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
    // emplace does nothing when the key is present, so an answer given by the test stays.
    // Otherwise the variable is removed from the child, and a value set in the shell that runs the
    // tests cannot answer a dialog.
    spec.env.emplace("VELLUMO_CMD_DIALOG_ANSWER", std::nullopt);
    auto output = platform::run_hidden_command(std::move(spec), kDeadline);
    EXPECT_TRUE(output) << output.error().text;
    // The check above does not end the test, so the failed result must not be read further. The
    // default CommandRun then fails the caller's own checks as well.
    if (!output) {
      return {};
    }
    // A timeout fails the test but still hands back the output collected, so the caller's messages
    // can show how far the command got.
    EXPECT_FALSE(output->timed_out);
    return {output->status.code, std::move(output->stdout_bytes), std::move(output->stderr_bytes)};
  }
};

// A stored route that points at engine port 11436. Tests plant it to start from a known mode and
// model, and the split-model test expects its port to be rewritten.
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

// One row of the command table: files before the run, the command line, then the exact answer and
// files after it. A row with exit code 0 expects its text in `out`, one with exit code 1 in `err`,
// and the other stream must then be empty.
struct CommandCase {
  const char* name;
  std::vector<DataFile> planted;
  // Passed on exactly as written. Two rows depend on that: "Get_vl_config" and "get_app_version "
  // with a trailing space must both be reported as not found, so names are matched without folding
  // case or trimming.
  std::string command;
  // JSON text handed over as a single argument. Its keys are the camelCase parameter names: a row
  // that sends "request_id" is answered with a missing "requestId".
  std::string args;
  int exit_code;
  std::string out;  // standard output, line feed included
  std::string err;  // standard error, line feed included
  // Only the files listed here are compared, and an empty list checks none. To show that a refused
  // command left a file alone, list it again with its planted text, as the row with criticalC 95
  // does for virtual-gpu.json.
  std::vector<DataFile> written;
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name in failure messages
// instead of a dump of the struct's bytes.
void PrintTo(const CommandCase& c, std::ostream* os) { *os << c.name; }

// The two virtual-GPU status rows append kStatusWithoutEngine while this table is being
// initialised, so the table must stay below that string in the file. Expected texts show what a
// command changes on the way: the external route loses the trailing slash of its URL, its key is
// answered as "********" and does not appear in backend-route.json. Thresholds are checked after
// merging with defaults: criticalC 85 joins recovery 70 and warning 75 and passes, since 70 < 75
// <= 85, while 95 lies above the limit of 90.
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
    {"GetAutoloadWithoutFile",
     {},
     "get_autoload_saved_model",
     "{}",
     0,
     "{\"enabled\":true}\n",
     "",
     {}},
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
    {"GetLanguagePolicyDefault",
     {},
     "get_language_policy",
     "{}",
     0,
     "{\"reasoning\":\"th\",\"response\":\"auto\"}\n",
     "",
     {}},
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
    {"GetVlConfigWithoutFile",
     {},
     "get_vl_config",
     "{}",
     0,
     R"({"enabled":false,"endpoint":"","apiKey":"","model":""})"
     "\n",
     "",
     {}},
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
     R"("cpuFallbackOnCritical":false})" +
         kStatusWithoutEngine,
     "",
     {}},
    {"SetVgpuConfigStoresAndAnswersTheStatus",
     {},
     "set_vgpu_config",
     R"({"config": {"mode": "hybrid", "thermalProtection": true, "criticalC": 85}})",
     0,
     R"({"config":{"mode":"hybrid","thermalProtection":true,"p100CoolingVerified":false,)"
     R"("warningC":75,"criticalC":85,"recoveryC":70,"idleUnloadMinutes":0,)"
     R"("cpuFallbackOnCritical":false})" +
         kStatusWithoutEngine,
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
    {"UnknownCommand",
     {},
     "no_such_command",
     "{}",
     1,
     "",
     "Command no_such_command not found\n",
     {}},
    {"NameDifferingInCaseIsUnknown",
     {},
     "Get_vl_config",
     "{}",
     1,
     "",
     "Command Get_vl_config not found\n",
     {}},
    {"NameWithATrailingSpaceIsUnknown",
     {},
     "get_app_version ",
     "{}",
     1,
     "",
     "Command get_app_version  not found\n",
     {}},
    {"SnakeCaseKeyIsNoCamelCaseParameter",
     {},
     "cancel_active_inference",
     R"({"request_id": "req-1"})",
     1,
     "",
     "invalid args `requestId` for command `cancel_active_inference`: command "
     "cancel_active_inference missing required key requestId\n",
     {}},
    {"TokenUsageWithNegativeDays",
     {},
     "get_token_usage",
     R"({"days": -1})",
     1,
     "",
     "invalid args `days` for command `get_token_usage`: -1 is out of range for an unsigned "
     "32-bit integer\n",
     {}},
};

class VellumoCmdCommandTest : public VellumoCmdTest,
                              public ::testing::WithParamInterface<CommandCase> {};

// Runs one row of the table from planting to the comparison of files. The checks do not stop at
// the first failure, so a wrong exit code is reported together with the text that explains it.
TEST_P(VellumoCmdCommandTest, AnswersOnStdoutOrFailsOnStderr) {
  const CommandCase& c = GetParam();
  plant(c.planted);

  const auto result = run({c.command, c.args});

  EXPECT_EQ(result.exit_code, c.exit_code);
  // Both streams are compared whole, including the line feed at the end, so an extra log line on
  // either one fails the row.
  EXPECT_EQ(result.out, c.out);
  EXPECT_EQ(result.err, c.err);
  for (const auto& file : c.written) {
    // read_text gives an optional, so the expected text is wrapped in one too. A file that could
    // not be read then differs from a file that is merely empty.
    EXPECT_EQ(read_text(data_dir() / file.name), std::optional<std::string>(file.text))
        << file.name;
  }
}

// The row name becomes part of the test name, so it must be unique in the table and made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Commands, VellumoCmdCommandTest, ::testing::ValuesIn(kCommandCases),
                         [](const auto& test_param) { return std::string(test_param.param.name); });

// The arguments for get_token_usage as JSON text, and the number of days the report must say it
// covers.
struct DaysCase {
  const char* args;
  int days;
};

class VellumoCmdTokenUsageTest : public VellumoCmdTest,
                                 public ::testing::WithParamInterface<DaysCase> {};

// Values outside the window are moved to its nearest end: 0 becomes 1 and 366 becomes 365, while 7
// stays as it is. A missing or null value gives 90. A negative number is not clamped but refused,
// which the command table covers with -1.
TEST_P(VellumoCmdTokenUsageTest, DaysAreClampedToTheReportWindow) {
  const auto result = run({"get_token_usage", GetParam().args});

  // This has to stop the test, because parsing the empty output of a failed command would throw
  // and hide the message on standard error.
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(nlohmann::json::parse(result.out).at("days"), GetParam().days);
}

INSTANTIATE_TEST_SUITE_P(Days, VellumoCmdTokenUsageTest,
                         ::testing::Values(DaysCase{R"({"days": 0})", 1},
                                           DaysCase{R"({"days": 366})", 365},
                                           DaysCase{R"({"days": 7})", 7},
                                           DaysCase{"{}", 90},
                                           DaysCase{R"({"days": null})", 90}));

// Three processes work in turn on the same data directory: one chooses the model, one switches to
// BrambleDex and one switches back. Their order matters, since each starts from the files the one
// before it wrote.
TEST_F(VellumoCmdTest, ChoosingASplitModelAndSwitchingRuntimesRewriteTheRoute) {
  // The object has to live to the end of the test, because the route expected after the last run
  // still carries port 11437.
  const testing::HeldPorts held({11437});  // 11436 is taken: this run's engine port is 11437
  plant({{"backend-route.json", kTandrelRoute}});
  const auto models = root() / "models";
  // Only the first part is chosen below, yet the answer must count both. Their texts are 10 and 11
  // bytes long, which gives the sizeBytes of 21.
  write_text(models / "q-00001-of-00002.gguf", "GGUF-first");
  write_text(models / "q-00002-of-00002.gguf", "GGUF-second");
  const std::string first = (models / "q-00001-of-00002.gguf").string();

  const auto chosen = run({"choose_model", R"({"allowCompatibilitySwitch": false})"},
                          {{"VELLUMO_CMD_DIALOG_ANSWER", first}});

  ASSERT_EQ(chosen.exit_code, 0) << chosen.err;
  // ordered_json keeps the keys in the order written here, as the command prints them. The plain
  // json type would sort them and put "name" before "path". Using dump() also escapes the
  // backslashes of a Windows path.
  EXPECT_EQ(chosen.out, nlohmann::ordered_json(
                            {{"path", first}, {"name", "q-00001-of-00002.gguf"}, {"sizeBytes", 21}})
                                .dump() +
                            "\n");
  // The file holds the bare path, with no line feed after it.
  EXPECT_EQ(read_text(data_dir() / "selected-model.txt"), first);
  // Builds the expected route file, in which only the model differs between the checks. The
  // planted route named port 11436, so 11437 here shows that the port was rewritten too.
  const auto route = [](const std::string& model) {
    return "{\n  \"mode\": \"tandrel2\",\n  \"baseUrl\": \"http://127.0.0.1:11437/v1\",\n"
           "  \"model\": \"" +
           model + "\",\n  \"runtimeSelectionVersion\": 1\n}";
  };
  // The route names the model by the file name of its first part, without the directory.
  EXPECT_EQ(read_text(data_dir() / "backend-route.json"), route("q-00001-of-00002.gguf"));

  const auto to_brambledex = run({"select_brambledex_runtime", R"({"enabled": true})"});
  EXPECT_EQ(to_brambledex.out, "\"BrambleDex selected. Click Load model to start.\"\n")
      << to_brambledex.err;
  EXPECT_EQ(read_text(data_dir() / "selected-model.txt"), first) << "the selected model stays";

  const auto back = run({"select_brambledex_runtime", R"({"enabled": false})"});
  EXPECT_EQ(back.out, "\"llama.cpp selected. Click Load model to start.\"\n") << back.err;
  // Switching back does not bring the file name back into the route: the model becomes the fixed
  // name "local-model", although selected-model.txt kept the chosen path.
  EXPECT_EQ(read_text(data_dir() / "backend-route.json"), route("local-model"));
}

// Lays out a runtime candidate the way the command looks for it, then checks both the answer and
// that the build was not executed.
TEST_F(VellumoCmdTest, VerifyRuntimeCandidateHashesTheBuildAndStartsNothing) {
  const auto lab = root() / "Vellumo-VersionedRuntime-Lab";
  // When executed, this script creates a file with its own path plus ".ran". The last check of the
  // test looks for that file.
  const std::string build = "#!/bin/sh\necho ran > \"$0.ran\"\n";
  // Taken from the same string that is written to disk, so the directory name, the manifest and
  // the file's content agree. Changing the script needs no other edit.
  const std::string digest = sha256_hex(build);
#ifdef _WIN32
  const char* executable = "llama-server.exe";
#else
  const char* executable = "llama-server";
#endif
  // The directory is named after the manifest's id and the digest, joined by a hyphen. Both must
  // match the manifest below for the candidate to be found.
  const auto path = lab / "runtimes" / ("cand-" + digest) / executable;
  write_text(path, build);
  const std::string manifest = R"({"schema":1,"id":"cand","build_version":"b1","sha256":")" +
                               digest + R"(","backend":"CUDA","sm":60})";

  // The manifest travels as a string inside the JSON arguments. Building them with dump() escapes
  // its quotes, which would otherwise end the string early.
  const auto verified =
      run({"verify_runtime_candidate", nlohmann::json({{"manifestJson", manifest}}).dump()},
          {{"VELLUMO_VERSIONED_RUNTIME_LAB_ROOT", lab.string()}});

  EXPECT_EQ(verified.exit_code, 0) << verified.err;
  // The command reports the resolved path, so the expectation resolves it as well: the temporary
  // directory may be reached through a symbolic link. canonical needs an existing file and throws
  // without one. make_preferred gives the platform's own separators, and dump() adds the quotes
  // and escapes.
  EXPECT_EQ(verified.out,
            nlohmann::json("Native SHA256 verified: cand (" +
                           std::filesystem::canonical(path).make_preferred().string() +
                           "). No runtime was launched.")
                    .dump() +
                "\n");
  EXPECT_FALSE(std::filesystem::exists(path.string() + ".ran"));
}

TEST_F(VellumoCmdTest, FileDialogAnswersFromTheEnvironment) {
  const auto chosen = run({"choose_llama_server", "{}"},
                          {{"VELLUMO_CMD_DIALOG_ANSWER", "/opt/llama/llama-server"}});
  EXPECT_EQ(chosen.exit_code, 0) << chosen.err;
  EXPECT_EQ(chosen.out, "\"/opt/llama/llama-server\"\n");

  // With no environment given, run() removes the answer variable. The command treats that as a
  // cancelled dialog, which is a success that answers null and not an error.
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

// The parameter is a command name. The commands used here only read and need no arguments, so the
// test passes "{}" to each.
class VellumoCmdReadOnlyTest : public VellumoCmdTest,
                               public ::testing::WithParamInterface<const char*> {};

// Covers both ways a read could touch the user's data: the comparison finds a planted file that
// was changed or removed, and the count finds one that was added.
TEST_P(VellumoCmdReadOnlyTest, LeavesTheUsersFilesByteIdentical) {
  plant(kApplicationFiles);

  const auto result = run({GetParam(), "{}"});

  EXPECT_EQ(result.exit_code, 0) << result.err;
  // Checked although the exit code is 0, so that a warning about the older files does not go
  // unnoticed.
  EXPECT_EQ(result.err, "");
  for (const auto& file : kApplicationFiles) {
    EXPECT_EQ(read_text(data_dir() / file.name), std::optional<std::string>(file.text))
        << file.name;
  }
  // Counts the direct entries of the data directory, subdirectories included, so a new file is
  // noticed whatever its name is.
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(data_dir())) {
    ++files;
  }
  EXPECT_EQ(files, kApplicationFiles.size()) << "no file was added";
}

// The command names serve as test names directly, which works because they consist of letters and
// underscores.
INSTANTIATE_TEST_SUITE_P(Commands, VellumoCmdReadOnlyTest,
                         ::testing::Values("get_app_version", "get_vl_config",
                                           "get_language_policy", "get_autoload_saved_model"),
                         [](const auto& test_param) { return std::string(test_param.param); });

// A command line that cannot be used ends with exit code 2, unlike a command that ran and was
// refused, which ends with 1. The four cases are no arguments, a missing JSON argument, one
// argument too many and JSON that does not parse.
TEST_F(VellumoCmdTest, UsageErrors) {
  for (const auto& args : std::vector<std::vector<std::string>>{
           {}, {"get_vl_config"}, {"get_vl_config", "{}", "extra"}, {"get_vl_config", "{"}}) {
    const auto result = run(args);
    EXPECT_EQ(result.exit_code, 2) << ::testing::PrintToString(args);
    EXPECT_EQ(result.out, "");
    // Only the presence of a message is required, so its wording can change without touching this
    // test.
    EXPECT_FALSE(result.err.empty());
  }
}

// The command gets its answer over HTTP from a provider served by the test itself. If the process
// ended before the asynchronous work was done, its output would lack the models checked here.
TEST_F(VellumoCmdTest, ACommandOnTheAsyncRunTimeIsWaitedFor) {
  vellumo::testing::FakeVisionProvider provider;

  const auto listed =
      run({"list_vl_models",
           nlohmann::json{{"endpoint", provider.base_url()}, {"apiKey", ""}}.dump()});

  ASSERT_EQ(listed.exit_code, 0) << listed.err;
  // Indexing the parsed object with a missing key yields null, whose size is 0, so an answer of
  // another shape fails the size check below instead of throwing.
  const auto models = nlohmann::json::parse(listed.out)["models"];
  // Must end the test when it fails, because the lines after it index both elements of a constant
  // array, where an index out of range is undefined.
  ASSERT_EQ(models.size(), 2u) << listed.out;
  EXPECT_EQ(models[0]["id"], "qwen2.5-vl-7b");
  EXPECT_EQ(models[1]["id"], "text-only-8b");
  // Exactly one request shows that the list comes from a single call, with no retry or extra
  // probe.
  EXPECT_EQ(provider.requests().size(), 1u);
}

TEST_F(VellumoCmdTest, PreviewRuntimePlanEndsItsRationaleWithTheLoadTimeBudget) {
  // A GGUF whose header is all the preview reads of it.
  const auto model = root() / "models" / "small.gguf";
  // The length 8 is given because the literal contains null bytes: without it the string would
  // stop after the fifth byte. With the 16 zero bytes added, the file is 24 bytes long.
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
  // The expected ending begins with a space because the sentence is appended to the rationale that
  // comes before it. Only the end is compared, since the text before it is not what this test is
  // about.
  EXPECT_TRUE(plan["rationale"].get<std::string>().ends_with(
      " Final optional prompt-cache budget is recomputed from available memory after model "
      "cleanup at load time."))
      << plan["rationale"];
  // A preview must not count as a load, so no last model may be recorded.
  EXPECT_FALSE(std::filesystem::exists(data_dir() / "last-model.json"));
}

// The test engine stands in for llama-server and writes its process id into its launch record,
// so the engine is known by pid after vellumo-cmd has gone.
TEST_F(VellumoCmdTest, AModelLoadLeavesNoEngineRunningOnceTheCommandHasEnded) {
  // A local route on the engine port 11436. The answer expected further down names 11435 instead,
  // which is the application's own API port.
  plant({{"backend-route.json",
          R"({"mode": "local", "baseUrl": "http://127.0.0.1:11436/v1", "model": "local-model",)"
          R"( "runtimeSelectionVersion": 1})"}});
  const auto model = root() / "models" / "tiny.gguf";
  write_text(model, vellumo::testing::GgufBuilder{.data_bytes = 4096}.bytes());
  const auto record = root() / "engine-launch.json";

  // The first variable makes the command start the test engine, and the second tells that engine
  // where to write its launch record. The record lies outside the data directory, next to the
  // other files of the test.
  const auto loaded = run(
      {"start_local_model", vellumo::testing::start_local_model_args(model.string(), 8192).dump()},
      {{"VELLUMO_LLAMA_SERVER", VELLUMO_FAKE_ENGINE},
       {"FAKE_LLAMA_SERVER_LAUNCH_RECORD", record.string()}});

  EXPECT_EQ(loaded.exit_code, 0) << loaded.err;
  EXPECT_EQ(loaded.out, "\"Model loaded. Context 8192. OpenAI API: http://127.0.0.1:11435/v1\"\n");
  // If there is no record, the text "null" is parsed instead. A JSON null contains no key, so the
  // next line reports an engine that was not started, where parsing an empty text would throw.
  const auto launch = nlohmann::json::parse(read_text(record).value_or("null"));
  ASSERT_TRUE(launch.contains("pid")) << "the engine was not started";
  const auto pid = launch["pid"].get<std::uint32_t>();
  // Checked as soon as run() has returned, with no grace period: the engine must be gone by the
  // time the command has ended. The check does not stop the test, so the clean-up below still runs
  // when it fails.
  EXPECT_FALSE(vellumo::testing::process_exists(pid)) << "engine PID " << pid << " runs on";
  // Ends an engine that was left running, so that it does not outlive a failed test and disturb
  // later ones.
  vellumo::testing::end_process(pid);
}

// The Hub commands against the fake Hub, which the test-hooks build lets a test name.
TEST_F(VellumoCmdTest, TheHubCommandsAskTheHubTheTestNames) {
  // The hub lives in the test process and records the requests of every run below, so the counts
  // checked later build on one another.
  vellumo::testing::FakeHub hub;
  // Passed to each run of this test. The empty value for the CA file removes a setting inherited
  // from the surrounding environment.
  const std::map<std::string, std::optional<std::string>> env = {
      {"VELLUMO_TEST_HF_ROOT", hub.root()}, {"VELLUMO_TEST_HF_CA_FILE", std::nullopt}};
  // Three entries that each test one rule for search results. The first shows a negative download
  // count turned into 0, missing likes read as 0 and "auto" read as gated. The second has no owner
  // part and is dropped. The third passes through with gated set to false.
  hub.set_search(
      nlohmann::json::array({{{"id", "Qwen/Qwen2.5-GGUF"}, {"downloads", -1}, {"gated", "auto"}},
                             {{"id", "no-slash"}},
                             {{"id", "a/b"}, {"downloads", 3}, {"likes", 1}}}));
  const auto found = run({"hf_search_models", R"({"query": "  qwen 2.5 "})"}, env);
  EXPECT_EQ(found.exit_code, 0) << found.err;
  EXPECT_EQ(found.out, R"([{"id":"Qwen/Qwen2.5-GGUF","downloads":0,"likes":0,"gated":true},)"
                       R"({"id":"a/b","downloads":3,"likes":1,"gated":false}])"
                       "\n");
  // Guards the index on the next line, and fixes the count that the refused search below must
  // leave unchanged.
  ASSERT_EQ(hub.requests().size(), 1u);
  // The spaces around the query are trimmed and the one inside becomes a plus sign: "  qwen 2.5 "
  // is sent as "qwen+2.5".
  EXPECT_EQ(hub.requests()[0].target,
            "/api/models?search=qwen+2.5&filter=gguf&sort=downloads&direction=-1&limit=20");

  const auto too_long =
      run({"hf_search_models", nlohmann::json{{"query", std::string(121, 'q')}}.dump()}, env);
  EXPECT_EQ(too_long.exit_code, 1);
  EXPECT_EQ(too_long.err, "Search query is too long\n");
  // Still the one request from the first search, so the query of 121 characters was refused before
  // anything was sent.
  EXPECT_EQ(hub.requests().size(), 1u);

  hub.set_answer("/api/models", {.status = 401, .body = "{}"});
  // A null token is accepted like a missing one, so the error that comes back is the hub's 401 and
  // not a complaint about the arguments.
  const auto refused = run({"hf_search_models", R"({"query": "q", "token": null})"}, env);
  // The message names the host that was asked, which is the local test hub here.
  EXPECT_EQ(refused.err,
            "Hugging Face HTTP 401 Unauthorized. If this repo is gated/private, accept its "
            "license on 127.0.0.1 and enter a read-only HF token.\n");

  const std::string sha(40, 'c');
  hub.set_repo("org/M-GGUF", sha, {vellumo::testing::hub_file_entry("m-Q8_0.gguf", 9)});
  const auto listed = run({"hf_list_ggufs", R"({"repo": "org/M-GGUF", "token": " "})"}, env);
  // The quantisation "Q8_0" is derived from the file name, since the entry given to the hub holds
  // only a name and a size. The answer also carries the revision, which the context request below
  // passes back.
  EXPECT_EQ(listed.out, R"({"repo":"org/M-GGUF","revision":")" + sha +
                            R"(","variants":[{"path":"m-Q8_0.gguf","quant":"Q8_0","sizeBytes":9,)"
                            R"("files":[{"path":"m-Q8_0.gguf","sizeBytes":9}]}]})"
                            "\n")
      << listed.err;

  const auto model = root() / "hub-model.gguf";
  // The context length is stored in the model's own metadata, so the 32768 answered below can only
  // be right if the command has read it from the served file.
  write_text(model, vellumo::testing::GgufBuilder{.entries = {vellumo::testing::gguf_u32_entry(
                                                      "llama.context_length", 32768)}}
                        .bytes());
  hub.serve_file("org/M-GGUF", sha, "m-Q8_0.gguf", model);
  const auto context = run({"hf_get_gguf_context", nlohmann::json{{"repo", "org/M-GGUF"},
                                                                  {"revision", sha},
                                                                  {"filename", "m-Q8_0.gguf"},
                                                                  {"token", "hf_x"}}
                                                       .dump()},
                           env);
  EXPECT_EQ(context.out, "32768\n") << context.err;
  // A branch name is refused as a revision, whereas the 40-character commit id was accepted just
  // above for the same file.
  const auto main_revision =
      run({"hf_get_gguf_context",
           R"({"repo": "org/M-GGUF", "revision": "main", "filename": "m-Q8_0.gguf"})"},
          env);
  EXPECT_EQ(main_revision.err, "Invalid Hugging Face revision\n");
  // Looks through the requests of all runs above. The context command was given a token, and it
  // must not be passed on to the listener that serves the files.
  for (const auto& request : hub.requests()) {
    if (request.listener == "files") {
      EXPECT_EQ(request.header("authorization"), std::nullopt);
    }
  }
}

// Refusals that come before any connection: the Hub named is one that nothing listens on.
TEST_F(VellumoCmdTest, TheHubCommandsRefuseBadArgumentsBeforeSending) {
  // In the raw string the \r\n are JSON escapes, so the token the command receives holds a real
  // line break followed by text shaped like a header line.
  const auto token = run({"hf_search_models", R"({"query": "q", "token": "a\r\nX: y"})"},
                         {{"VELLUMO_TEST_HF_ROOT", "http://127.0.0.1:9"}});
  EXPECT_EQ(token.exit_code, 1);
  EXPECT_TRUE(token.err.starts_with("Hugging Face connection failed: ")) << token.err;
  // The error must not repeat the token's content, even though the token is what caused it.
  EXPECT_EQ(token.err.find("X: y"), std::string::npos);
  // Nothing listens at the address, so an attempt to connect would end in a connection error.
  // Getting the message about the repository's form shows that the name is checked first.
  const auto repo = run({"hf_list_ggufs", R"({"repo": "no-slash"})"},
                        {{"VELLUMO_TEST_HF_ROOT", "http://127.0.0.1:9"}});
  EXPECT_EQ(repo.err, "Repo must look like owner/model-name\n");
}

}  // namespace
}  // namespace vellumo
