// Start-up normalisation of backend-route.json against real files.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "app/startup_backend_route.h"
#include "core/runtime_state.h"
#include "core/settings/app_paths.h"
#include "core/settings/backend_route_file.h"
#include "support/backend_route_text.h"
#include "support/file_text.h"
#include "support/temp_app_data.h"
#include "support/test_state.h"

namespace vellumo::core {
namespace {

using vellumo::testing::read_text;
using vellumo::testing::write_text;
using namespace std::string_literals;

// The saved routes below use ports 11436 and 11440, never this one, so a URL with 11437 can only
// come from the running state.
constexpr std::uint16_t kPort = 11437;
constexpr const char* kChosenServer = "/opt/llama/llama-server";

// Key and server path start with recognisable values so that the tests can tell them apart
// afterwards: normalisation keeps the path and empties the key.
RuntimeStateInit init_for_port(std::uint16_t port) {
  RuntimeStateInit init;
  init.engine_port = port;
  init.backend_config.base_url = engine_base_url(port);
  init.backend_config.llama_server_path = kChosenServer;
  init.backend_config.api_key = "in-memory-key";
  return init;
}

// `file` is the input. The mode, URL and model after it are what both the state and the rewritten
// file must hold in the end.
struct RouteCase {
  const char* name;
  std::optional<std::string> file;  // none: no file at all
  std::string mode;
  std::string base_url;
  std::string model;
};

// GoogleTest finds this through the argument's namespace and prints the case name in place of the
// raw bytes of the struct.
void PrintTo(const RouteCase& c, std::ostream* os) { *os << c.name; }

std::string route(std::string_view mode, std::string_view url, std::string_view model,
                  std::string_view version_member = ",\n  \"runtimeSelectionVersion\": 1") {
  return "{\"mode\": \"" + std::string(mode) + "\", \"baseUrl\": \"" + std::string(url) +
         "\", \"model\": \"" + std::string(model) + "\"" + std::string(version_member) + "}";
}

// These strings must stay above kRouteCases: objects of one source file are initialised in the
// order of their definition, and the table copies them.
const std::string kBramble = "brambledex";
const std::string kBrambleUrl = "http://127.0.0.1:51436/v1";
const std::string kBrambleModel = "brambledex-lab";
// Has to name the same port as kPort.
const std::string kThisRunUrl = "http://127.0.0.1:11437/v1";

// Modes tandrel2 and local need version 1 and then take this run's port: 11440 becomes 11437 and
// the model stays. External and fenn4 routes are kept without a version. Whatever is refused
// becomes the fixed BrambleDex route. 4294967297 is 2^32 + 1 and would turn into 1 if it were cut
// to 32 bits, so that case demands a range check. The `s` suffix keeps the NUL byte and the text
// behind it, which a plain C string would drop.
const RouteCase kRouteCases[] = {
    {"FirstRunHasNoFile", std::nullopt, kBramble, kBrambleUrl, kBrambleModel},
    {"TandrelOnAnotherPortMovesToThisRunsPort",
     route("tandrel2", "http://127.0.0.1:11440/v1", "qwen"), "tandrel2", kThisRunUrl, "qwen"},
    {"LocalWithVersionOneIsKept", route("local", "http://127.0.0.1:11436/v1", "m"), "local",
     kThisRunUrl, "m"},
    {"TandrelWithoutVersionIsAnOlderFile", route("tandrel2", "http://127.0.0.1:11436/v1", "m", ""),
     kBramble, kBrambleUrl, kBrambleModel},
    {"LocalWithNullVersion",
     route("local", "http://127.0.0.1:11436/v1", "m", ", \"runtimeSelectionVersion\": null"),
     kBramble, kBrambleUrl, kBrambleModel},
    {"LocalWithVersionTwo",
     route("local", "http://127.0.0.1:11436/v1", "m", ", \"runtimeSelectionVersion\": 2"), kBramble,
     kBrambleUrl, kBrambleModel},
    {"ExternalKeptExactlyWhateverTheVersion",
     route("external", "https://api.example.com/v1/", " gpt ", ""), "external",
     "https://api.example.com/v1/", " gpt "},
    {"Fenn4KeptAsSaved", route("fenn4", "http://127.0.0.1:8132/v1", "fenn4_120b", ""), "fenn4",
     "http://127.0.0.1:8132/v1", "fenn4_120b"},
    {"BrambleDexWithAnotherUrlGetsTheFixedRoute",
     route("brambledex", "http://10.0.0.9:9000/v1", "other"), kBramble, kBrambleUrl, kBrambleModel},
    {"ExternalWithFtpScheme", route("external", "ftp://files.example.com/v1", "m"), kBramble,
     kBrambleUrl, kBrambleModel},
    {"ExternalWithBlankModel", route("external", "https://api.example.com/v1", "   "), kBramble,
     kBrambleUrl, kBrambleModel},
    {"ModeInAnotherLetterCase", route("External", "https://api.example.com/v1", "m"), kBramble,
     kBrambleUrl, kBrambleModel},
    {"UnknownMode", route("cloud", "https://api.example.com/v1", "m"), kBramble, kBrambleUrl,
     kBrambleModel},
    {"ExternalWithCredentialsInTheUrl", route("external", "https://u:p@api.example.com/v1", "m"),
     kBramble, kBrambleUrl, kBrambleModel},
    {"UnknownKeysIgnored",
     "{\"mode\":\"external\",\"baseUrl\":\"http://h/v1\",\"model\":\"m\",\"apiKey\":\"x\"}",
     "external", "http://h/v1", "m"},
    {"ArrayFormOfFour", "[\"tandrel2\", \"http://127.0.0.1:11436/v1\", \"m\", 1]", "tandrel2",
     kThisRunUrl, "m"},
    {"ArrayFormOfThree", "[\"external\", \"http://h/v1\", \"m\"]", "external", "http://h/v1", "m"},
    {"ArrayFormOfFive", "[\"external\", \"http://h/v1\", \"m\", 1, 2]", kBramble, kBrambleUrl,
     kBrambleModel},
    {"RepeatedKey",
     "{\"mode\":\"external\",\"mode\":\"external\",\"baseUrl\":\"http://h/v1\",\"model\":\"m\"}",
     kBramble, kBrambleUrl, kBrambleModel},
    {"NegativeVersion",
     route("local", "http://127.0.0.1:11436/v1", "m", ", \"runtimeSelectionVersion\": -1"),
     kBramble, kBrambleUrl, kBrambleModel},
    {"FractionalVersion",
     route("local", "http://127.0.0.1:11436/v1", "m", ", \"runtimeSelectionVersion\": 1.5"),
     kBramble, kBrambleUrl, kBrambleModel},
    {"VersionAsText",
     route("local", "http://127.0.0.1:11436/v1", "m", ", \"runtimeSelectionVersion\": \"1\""),
     kBramble, kBrambleUrl, kBrambleModel},
    {"VersionAboveU32",
     route("local", "http://127.0.0.1:11436/v1", "m", ", \"runtimeSelectionVersion\": 4294967297"),
     kBramble, kBrambleUrl, kBrambleModel},
    {"TrailingText", route("external", "http://h/v1", "m") + " x", kBramble, kBrambleUrl,
     kBrambleModel},
    {"NotJson", "mode=external", kBramble, kBrambleUrl, kBrambleModel},
    {"NulByteBeforeTrailingText", route("external", "http://h/v1", "m") + "\0 x"s, kBramble,
     kBrambleUrl, kBrambleModel},
    {"NestedDeeperThan512Levels",
     route("external", "http://h/v1", "m",
           ", \"extra\": " + std::string(513, '[') + std::string(513, ']')),
     kBramble, kBrambleUrl, kBrambleModel},
    {"MissingModel", "{\"mode\":\"external\",\"baseUrl\":\"http://h/v1\"}", kBramble, kBrambleUrl,
     kBrambleModel},
};

class StartupBackendRoute : public vellumo::testing::TempAppDataTest,
                            public ::testing::WithParamInterface<RouteCase> {};

TEST_P(StartupBackendRoute, ReplacesTheConfigurationAndWritesTheNormalisedRouteBack) {
  const RouteCase& c = GetParam();
  const auto path = backend_route_path().value();
  // Without a file nothing is created here, so the file read back below has to come from the
  // normalisation itself.
  if (c.file) {
    write_text(path, *c.file);
  }
  RuntimeState state{vellumo::testing::with_request_queue(init_for_port(kPort))};

  // The key is expected to be empty although the state started with one, while the server path
  // comes through from the state, as the file has no member for it.
  const BackendConfig expected{.mode = ConfiguredMode::from_text(c.mode),
                               .base_url = c.base_url,
                               .api_key = "",
                               .model = c.model,
                               .llama_server_path = kChosenServer};
  // The returned configuration and the one left in the state are checked separately, since a
  // caller may use either.
  EXPECT_EQ(app::normalize_startup_backend_route(state), expected);
  EXPECT_EQ(state.backend_config.get().value(), expected);

  // The file is decoded and not compared as text, so its layout does not matter here. Version 1 is
  // expected in every case, also where the input had none: the fenn4 case starts without the
  // member and ends with 1.
  const auto written = decode_saved_backend_route(read_text(path).value());
  // An assertion and not an expectation, because the next check dereferences the result.
  ASSERT_TRUE(written) << written.error();
  EXPECT_EQ(*written,
            (SavedBackendRoute{ConfiguredMode::from_text(c.mode), c.base_url, c.model, 1}));
}

INSTANTIATE_TEST_SUITE_P(Cases, StartupBackendRoute, ::testing::ValuesIn(kRouteCases),
                         [](const auto& test) { return std::string(test.param.name); });

// Serves the tests that prepare their own file or state and so do not fit the table.
class StartupBackendRouteFile : public vellumo::testing::TempAppDataTest {};

TEST_F(StartupBackendRouteFile, BrambleDexRouteIsWrittenPrettyWithoutFinalLineBreak) {
  RuntimeState state{vellumo::testing::with_request_queue(init_for_port(kPort))};
  app::normalize_startup_backend_route(state);
  // Compares the whole text, so a change in key order, indentation or line breaks fails here even
  // though the decoded route would be equal.
  EXPECT_EQ(read_text(backend_route_path().value()).value(),
            vellumo::testing::kBrambleDexRouteFile);
}

TEST_F(StartupBackendRouteFile, NeverWritesTheKeyOrTheServerPath) {
  write_text(backend_route_path().value(), route("external", "https://api.example.com/v1", "m"));
  RuntimeState state{vellumo::testing::with_request_queue(init_for_port(kPort))};
  app::normalize_startup_backend_route(state);
  const auto text = read_text(backend_route_path().value()).value();
  // The member name is searched as well as the key's value, so that an empty "apiKey" member would
  // fail too.
  EXPECT_EQ(text.find("apiKey"), std::string::npos);
  EXPECT_EQ(text.find("in-memory-key"), std::string::npos);
  EXPECT_EQ(text.find(kChosenServer), std::string::npos);
}

TEST_F(StartupBackendRouteFile, AFailedWriteIsPrintedAndTheRouteStillReturned) {
  // A regular file where the Vellumo folder belongs makes the folder impossible to create,
  // even for root.
  write_text(local_app_data() / "Vellumo", "not a folder");
  RuntimeState state{vellumo::testing::with_request_queue(init_for_port(kPort))};

  ::testing::internal::CaptureStderr();
  const BackendConfig config = app::normalize_startup_backend_route(state);
  const std::string err = ::testing::internal::GetCapturedStderr();

  // The failed write must not undo the change in memory: the returned configuration and the state
  // both hold the fallback route.
  EXPECT_EQ(config.mode.text(), "brambledex");
  EXPECT_EQ(state.backend_config.get()->mode.text(), "brambledex");
  // Only the start and the final line break are compared, which leaves the reason in between free
  // to differ between systems.
  EXPECT_TRUE(
      err.starts_with("Cannot persist startup backend: Cannot prepare backend route "
                      "directory: "))
      << err;
  EXPECT_TRUE(err.ends_with("\n"));
}

TEST_F(StartupBackendRouteFile, MergingAloneChangesTheConfigurationButNotTheFile) {
  // Port 11440 differs from this run's 11437, so the file would visibly change if merging wrote it
  // back.
  const std::string saved = route("local", "http://127.0.0.1:11440/v1", "m");
  write_text(backend_route_path().value(), saved);
  RuntimeState state{vellumo::testing::with_request_queue(init_for_port(kPort))};

  EXPECT_EQ(app::merge_saved_backend_route(state).base_url, engine_base_url(kPort));
  EXPECT_EQ(state.backend_config.get()->base_url, engine_base_url(kPort));
  EXPECT_EQ(read_text(backend_route_path().value()), std::optional<std::string>(saved));
}

TEST_F(StartupBackendRouteFile, APoisonedPortLockUsesPort11436) {
  write_text(backend_route_path().value(), route("local", "http://127.0.0.1:11440/v1", "m"));
  RuntimeState state{vellumo::testing::with_request_queue(init_for_port(kPort))};
  // The state was built with 11437 and the file says 11440, so the expected 11436 can come from
  // neither and shows the fallback for an unreadable port.
  state.engine_port.poison_for_testing();
  EXPECT_EQ(app::normalize_startup_backend_route(state).base_url, "http://127.0.0.1:11436/v1");
}

TEST_F(StartupBackendRouteFile, WithoutLocalAppDataNothingIsReadOrWrittenAndNothingPrinted) {
  // Clearing the variable takes the data folder away from the code under test, while
  // local_app_data() still names the temporary folder for the last check.
  vellumo::testing::set_env("LOCALAPPDATA", "");
  RuntimeState state{vellumo::testing::with_request_queue(init_for_port(kPort))};
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(app::normalize_startup_backend_route(state).mode.text(), "brambledex");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  // The folder has to be entirely empty, so even a created but empty Vellumo subfolder would fail.
  EXPECT_TRUE(std::filesystem::is_empty(local_app_data()));
}

// Each field is compared on its own, so a changed default is reported by its value. The port is
// the same 11436 that start-up falls back to when the port lock is poisoned.
TEST(BackendRouteRecord, DefaultConfigurationIsTheTandrelRecord) {
  const BackendConfig config = default_backend_config();
  EXPECT_EQ(config.mode.text(), "tandrel2");
  EXPECT_EQ(config.base_url, "http://127.0.0.1:11436/v1");
  EXPECT_EQ(config.api_key, "");
  EXPECT_EQ(config.model, "local-model");
  EXPECT_EQ(config.llama_server_path, "");
}

}  // namespace
}  // namespace vellumo::core
