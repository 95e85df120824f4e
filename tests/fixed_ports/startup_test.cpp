// Start-up against real settings files: what the shared state starts from and what start-up
// writes back. Start-up probes the engine's fixed port range, hence this suite.
#include "app/startup.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

#include <nlohmann/json.hpp>

#include "agents/continuity/continuity_store.h"
#include "core/settings/backend_route_file.h"
#include "engine/process/engine_port.h"
#include "fixed_ports/held_ports.h"
#include "support/backend_route_text.h"
#include "support/file_text.h"
#include "support/temp_app_data.h"

namespace vellumo::core {
namespace {

using vellumo::testing::kBrambleDexRouteFile;
using vellumo::testing::read_text;
using vellumo::testing::write_text;

// Runs the application's start-up on a temporary data folder and compares the resulting shared
// state with the files left on disk. A test writes its settings files first, because start-up
// reads them once when called, and then inspects the returned states. The cases cover saved,
// missing and unwritable backend routes, migration of older virtual GPU settings, initial values,
// and an engine port range with nothing free. The JSON built here is plain concatenation without
// escaping, so the arguments must not contain quotes or backslashes.
std::string route_file(std::string_view mode, std::string_view url, std::string_view model,
                       std::string_view version_member) {
  return "{\"mode\": \"" + std::string(mode) + "\", \"baseUrl\": \"" + std::string(url) +
         "\", \"model\": \"" + std::string(model) + "\"" + std::string(version_member) + "}";
}

class StartupTest : public vellumo::testing::TempAppDataTest {
 protected:
  std::filesystem::path data_dir() const { return local_app_data() / "Vellumo"; }
  std::filesystem::path route_path() const { return data_dir() / "backend-route.json"; }

  ManagedStates start() { return app::start_core(runtime_); }

  // An unreadable configuration is recorded as a failure, and a default one is returned so that
  // the remaining checks still run instead of dereferencing an error.
  static BackendConfig config_of(const ManagedStates& states) {
    auto config = states.state->backend_config.get();
    EXPECT_TRUE(config) << config.error();
    return config.value_or(BackendConfig{});
  }

  // Gives 0 when the port cannot be read. That lies below the engine range, so the range and
  // equality checks on it fail rather than pass by accident.
  static std::uint16_t port_of(const ManagedStates& states) {
    return states.state->engine_port.read().value_or(0);
  }

 private:
  AsyncRuntime runtime_{1, 1};  // declared first: outlives every state a test builds
};

// What the saved route becomes (the URL "{this run}" stands for this run's engine base URL).
struct RouteCase {
  // Becomes the suffix of the test's name, so it may hold only letters, digits and underscores and
  // must be unique among the cases.
  const char* name;
  std::string file;
  std::string mode;
  std::string base_url;
  std::string model;
};

// GoogleTest finds this by argument-dependent lookup and shows the case by name instead of dumping
// the bytes of the struct.
void PrintTo(const RouteCase& c, std::ostream* os) { *os << c.name; }

// A placeholder is needed because the port is chosen during start-up, after the table has been
// built.
constexpr const char* kThisRun = "{this run}";
// Carries its own leading comma, since route_file appends it directly after the model; an empty
// string there gives a file without the member, which is still valid JSON.
constexpr const char* kVersionOne = ", \"runtimeSelectionVersion\": 1";

// The first row saves port 11449 and expects whatever port this run took: if that were 11437, the
// URL would have to name 11437. The second row differs in lacking the version member, and its
// mode, URL and model are all replaced. The last two rows must come through unchanged.
const RouteCase kRouteCases[] = {
    {"TandrelOnAnotherPortGetsThisRunsPort",
     route_file("tandrel2", "http://127.0.0.1:11449/v1", "qwen", kVersionOne), "tandrel2",
     kThisRun, "qwen"},
    {"LocalWithoutVersionGivesTheBrambleDexRoute",
     route_file("local", "http://127.0.0.1:11436/v1", "qwen", ""), "brambledex",
     "http://127.0.0.1:51436/v1", "brambledex-lab"},
    {"ExternalIsKept", route_file("external", "https://api.example.com/v1", "gpt", ""),
     "external", "https://api.example.com/v1", "gpt"},
    {"Fenn4IsKept", route_file("fenn4", "http://127.0.0.1:8132/v1", "fenn4_120b", kVersionOne),
     "fenn4", "http://127.0.0.1:8132/v1", "fenn4_120b"},
};

class StartupRouteTest : public StartupTest, public ::testing::WithParamInterface<RouteCase> {};

TEST_P(StartupRouteTest, SavedRouteIsNormalisedAndWrittenBack) {
  const RouteCase& c = GetParam();
  write_text(route_path(), c.file);

  const auto states = start();

  const BackendConfig config = config_of(states);
  EXPECT_EQ(config.mode.text(), c.mode);
  const std::string expected_url =
      c.base_url == kThisRun ? engine_base_url(port_of(states)) : c.base_url;
  EXPECT_EQ(config.base_url, expected_url);
  EXPECT_EQ(config.model, c.model);
  // Compares the exact text, so the file must match the configuration in memory even for routes
  // whose values were kept.
  EXPECT_EQ(read_text(route_path()), serialize_saved_backend_route(config));
}

INSTANTIATE_TEST_SUITE_P(Routes, StartupRouteTest, ::testing::ValuesIn(kRouteCases),
                         [](const auto& test_param) { return std::string(test_param.param.name); });

TEST_F(StartupTest, MissingRouteFileIsWrittenWithTheBrambleDexRoute) {
  const auto states = start();

  EXPECT_EQ(config_of(states).mode.text(), "brambledex");
  EXPECT_EQ(read_text(route_path()), std::optional<std::string>(kBrambleDexRouteFile));
}

TEST_F(StartupTest, FirstDiagnosticLineIsDesktopStartedWithEmptyFields) {
  const auto states = start();

  const auto log = read_text(data_dir() / "diagnostics.jsonl");
  ASSERT_TRUE(log);
  // Without a newline find() gives npos, and substr then takes the whole text.
  const std::string first_line = log->substr(0, log->find('\n'));
  // Checked on the raw text because the parsed record would not show a difference in spacing.
  EXPECT_NE(first_line.find("\"fields\":{}"), std::string::npos) << first_line;
  const auto record = nlohmann::json::parse(first_line);
  EXPECT_EQ(record.at("event"), "desktop_started");
}

TEST_F(StartupTest, UnwritableDataFolderIsReportedAndStartupGoesOn) {
  // A regular file where the folder belongs: no file below it can be written, not even by root.
  write_text(data_dir(), "not a folder");

  ::testing::internal::CaptureStderr();
  const auto states = start();
  const std::string err = ::testing::internal::GetCapturedStderr();

  EXPECT_NE(err.find("Cannot persist startup backend: "), std::string::npos) << err;
  // The failed write costs the saved file, not the start: the state still gets the default route.
  EXPECT_EQ(config_of(states).mode.text(), "brambledex");
}

TEST_F(StartupTest, VirtualGpuFileWithoutVersionIsMigratedIntoTheState) {
  // The file has no settingsVersion, which is what triggers the migration. The idle unload time
  // goes from 10 to 0 both in the state and in the rewritten file, while the mode and the one
  // benchmark sample survive.
  write_text(data_dir() / "virtual-gpu.json",
             R"({"config": {"mode": "auto", "idleUnloadMinutes": 10}, "benchmarks": [)"
             R"({"model": "m.gguf", "context": 4096, "profile": "single", "promptTps": 100,)"
             R"( "generationTps": 20, "timestampMs": 1700000000000}]})");

  const auto states = start();

  const auto config = states.state->vgpu_config.get();
  ASSERT_TRUE(config);
  EXPECT_EQ(config->mode, "auto");
  EXPECT_EQ(config->idle_unload_minutes, 0u);
  const auto samples = states.state->benchmarks.get();
  ASSERT_TRUE(samples);
  EXPECT_EQ(samples->size(), 1u);
  const auto rewritten = nlohmann::json::parse(read_text(data_dir() / "virtual-gpu.json").value());
  EXPECT_EQ(rewritten.at("settingsVersion"), 1);
  EXPECT_EQ(rewritten.at("config").at("idleUnloadMinutes"), 0);
}

TEST_F(StartupTest, SettingsFilesAndInitialValuesReachTheStates) {
  write_text(data_dir() / "language-policy.json", R"({"reasoning": "en", "response": "th"})");
  write_text(data_dir() / "smart-prefix-settings.json", R"({"enabled": false})");
  // Text that does not parse must give the default settings, as checked below, without disturbing
  // the two valid files beside it.
  write_text(data_dir() / "vl-settings.json", "not json");

  const auto states = start();

  const RuntimeState& state = *states.state;
  EXPECT_EQ(state.language_policy.get(),
            (chat::LanguagePolicy{chat::Language::en, chat::Language::th}));
  EXPECT_EQ(state.smart_prefix_enabled.load(), 0);
  EXPECT_EQ(state.vl_config.get(), chat::VlConfig{});
  // Only the range can be checked, as the port taken depends on which ones are free on the
  // machine.
  EXPECT_GE(port_of(states), engine::kFirstEnginePort);
  EXPECT_LE(port_of(states), engine::kLastEnginePort);
  EXPECT_EQ(state.context_window.get(), 65'536u);
  EXPECT_GT(state.last_request_start_ms.load(), 0u);
  EXPECT_EQ(state.continuity_store->folder(), local_app_data() / "Vellumo" / "agent-continuity");
  EXPECT_NE(state.http, nullptr);
  EXPECT_EQ(states.hf_download->active_download.get(), core::HfCancelFlag{});
  EXPECT_EQ(states.app_update->record.get()->last_status,
            new_update_status(UpdatePhase::idle, false));
  EXPECT_EQ(states.app_update->record.get()->release, std::nullopt);
  EXPECT_EQ(states.app_update->busy.load(), 0);
}

TEST_F(StartupTest, EveryEnginePortTakenGivesPortDefaultSilently) {
  write_text(route_path(),
             route_file("tandrel2", "http://127.0.0.1:11449/v1", "qwen", kVersionOne));
  // Must stay in scope across start(): the ports are to be occupied while start-up probes them.
  const vellumo::testing::HeldPorts held({});

  ::testing::internal::CaptureStderr();
  const auto states = start();
  const std::string err = ::testing::internal::GetCapturedStderr();

  // With nothing free, start-up falls back to a fixed port instead of failing, and the saved URL
  // is rewritten from 11449 to 11436 to match it.
  EXPECT_EQ(port_of(states), 11436);
  EXPECT_EQ(config_of(states).base_url, "http://127.0.0.1:11436/v1");
  EXPECT_EQ(err, "");
}

}  // namespace
}  // namespace vellumo::core
