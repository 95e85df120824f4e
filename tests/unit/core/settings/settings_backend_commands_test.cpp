// set_backend_config and choose_llama_server against a real RuntimeState and real files.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/runtime_state.h"
#include "core/settings/app_paths.h"
#include "core/settings/backend_commands.h"
#include "core/settings/backend_route_file.h"
#include "core/settings/path_text.h"
#include "support/file_text.h"
#include "support/invalid_unicode_path.h"
#include "support/temp_app_data.h"
#include "support/test_state.h"
#include "support/scripted_file_dialog.h"

namespace vellumo::core {
namespace {

using nlohmann::json;
using vellumo::testing::read_text;

// Takes the configuration by value and moves it in; the other start-up fields keep their defaults.
RuntimeStateInit init_with(BackendConfig config) {
  RuntimeStateInit init;
  init.backend_config = std::move(config);
  return init;
}

// The configuration most tests start from. Its URL decides whether a masked key is accepted, and
// its non-empty key and engine path make it visible when a request replaces or clears them.
BackendConfig local_config() {
  return BackendConfig{.mode = BackendMode::local,
                       .base_url = "http://127.0.0.1:11436/v1",
                       .api_key = "current-key",
                       .model = "qwen",
                       .llama_server_path = "/opt/llama-server"};
}

// Builds the argument object with all five fields present, so cases about a missing or mistyped
// field write their JSON by hand. llamaServerPath defaults to empty, and an accepted request with
// an empty path clears the stored one: local_config has /opt/llama-server, yet the accepted cases
// expect "".
json config_args(std::string mode, std::string base_url, std::string model,
                 std::string api_key = "sent-key", std::string llama_server_path = "") {
  return {{"config",
           {{"mode", mode},
            {"baseUrl", base_url},
            {"apiKey", api_key},
            {"model", model},
            {"llamaServerPath", llama_server_path}}}};
}

// One accepted request. stored is the source for all three checks: the configuration in memory,
// the answer and the route file.
struct SetCase {
  const char* name;
  json args;
  BackendConfig stored;  // in memory afterwards
};

// GoogleTest finds this by argument-dependent lookup and prints the case name; without it, a
// failing case would be shown as raw bytes.
void PrintTo(const SetCase& c, std::ostream* os) { *os << c.name; }

const SetCase kAcceptedCases[] = {
    {"ExternalUrlLosesSpaceAndTrailingSlashes",
     config_args("external", " http://api.example.com/v1//", "gpt"),
     {ConfiguredMode::from_text("external"), "http://api.example.com/v1", "sent-key", "gpt", ""}},
    {"LocalUrlWithoutSchemeIsAccepted",
     config_args("local", "127.0.0.1:9000/v1", "m"),
     {ConfiguredMode::from_text("local"), "127.0.0.1:9000/v1", "sent-key", "m", ""}},
    {"Fenn4ForcesItsRoute",
     config_args("fenn4", "http://elsewhere/v1", "any"),
     {ConfiguredMode::from_text("fenn4"), "http://127.0.0.1:8132/v1", "", "fenn4_120b", ""}},
    {"BlankModelBecomesLocalModel",
     config_args("tandrel2", "http://127.0.0.1:11436/v1", " \t "),
     {ConfiguredMode::from_text("tandrel2"), "http://127.0.0.1:11436/v1", "sent-key", "local-model",
      ""}},
    {"ModelKeptUntrimmed",
     config_args("tandrel2", "http://127.0.0.1:11436/v1", " m "),
     {ConfiguredMode::from_text("tandrel2"), "http://127.0.0.1:11436/v1", "sent-key", " m ", ""}},
    {"UnknownModeIsStoredAsSent",
     config_args("cloud", "https://x/v1", "m"),
     {ConfiguredMode::from_text("cloud"), "https://x/v1", "sent-key", "m", ""}},
    {"TheMaskKeepsTheCurrentKeyOnTheCurrentUrl",
     config_args("external", " http://127.0.0.1:11436/v1/", "m", "********"),
     {ConfiguredMode::from_text("external"), "http://127.0.0.1:11436/v1", "current-key", "m", ""}},
    {"ANewKeyGoesWithANewUrl",
     config_args("external", "https://x/v1", "m", "new-key"),
     {ConfiguredMode::from_text("external"), "https://x/v1", "new-key", "m", ""}},
};

// Adds a SetCase parameter to the temporary app-data fixture, so each case runs as a separate test
// with its own set-up and no route file left from another.
class SetBackendConfigAccepted : public vellumo::testing::TempAppDataTest,
                                 public ::testing::WithParamInterface<SetCase> {};

TEST_P(SetBackendConfigAccepted, StoresInMemorySavesTheRouteAndAnswersWithTheKeyMasked) {
  const SetCase& c = GetParam();
  RuntimeState state{vellumo::testing::with_request_queue(init_with(local_config()))};

  auto answer = set_backend_config(state, c.args);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(state.backend_config.get().value(), c.stored);

  // An ordered object compared through dump() pins the key order as well as the values. A
  // non-empty key is answered as the mask, but an empty one stays empty, as in the fenn4 case, so
  // the caller can tell that no key is set.
  const nlohmann::ordered_json expected = {{"mode", c.stored.mode.text()},
                                           {"baseUrl", c.stored.base_url},
                                           {"apiKey", c.stored.api_key.empty() ? "" : "********"},
                                           {"model", c.stored.model},
                                           {"llamaServerPath", c.stored.llama_server_path}};
  EXPECT_EQ(answer->dump(), expected.dump());

  const auto file = read_text(backend_route_path().value()).value();
  EXPECT_EQ(decode_saved_backend_route(file).value(),
            (SavedBackendRoute{c.stored.mode, c.stored.base_url, c.stored.model, 1}));
  // The search covers the whole file, field names included. A new case with "key" in its mode, URL
  // or model would therefore fail here even though no API key was saved.
  EXPECT_EQ(file.find("key"), std::string::npos) << "no API key in the route file";
  EXPECT_EQ(file.find("llama-server"), std::string::npos);
}

// The case name becomes part of the test name, so names must be unique and use only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, SetBackendConfigAccepted, ::testing::ValuesIn(kAcceptedCases),
                         [](const auto& test) { return std::string(test.param.name); });

// Unlike SetCase this carries the current configuration, because a refusal can depend on where the
// switch starts as well as on what was sent.
struct RefusedCase {
  const char* name;
  BackendConfig current;
  json args;
  std::string error;
};

void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

const RefusedCase kRefusedCases[] = {
    {"ExternalWithoutScheme", local_config(), config_args("external", "api.example.com:80/v1", "m"),
     "Base URL must begin with http:// or https://"},
    {"IntoBrambleDex", local_config(), config_args("brambledex", "http://127.0.0.1:51436/v1", "m"),
     "Use Runtime selector to switch BrambleDex; unload first"},
    {"OutOfBrambleDex", brambledex_backend_config(""), config_args("local", "http://h/v1", "m"),
     "Use Runtime selector to switch BrambleDex; unload first"},
    {"CredentialsInTheUrl", local_config(), config_args("external", "https://me:pw@h/v1", "m"),
     "Do not put API credentials in the URL"},
    {"UserNameInALocalUrl", local_config(), config_args("local", "http://me@127.0.0.1/v1", "m"),
     "Do not put API credentials in the URL"},
    {"TheMaskWithAnotherUrl", local_config(),
     config_args("external", "https://x/v1", "m", "********"),
     "Enter the API key again: the saved key belongs to another endpoint"},
    {"TheMaskWithAnotherPort", local_config(),
     config_args("local", "http://127.0.0.1:11437/v1", "m", "********"),
     "Enter the API key again: the saved key belongs to another endpoint"},
    {"MissingKey", local_config(), json{{"config", {{"mode", "local"}}}},
     "invalid args `config` for command `set_backend_config`: missing field \"baseUrl\""},
    {"NoConfigArgument", local_config(), json::object(),
     "invalid args `config` for command `set_backend_config`: command set_backend_config "
     "missing required key config"},
    {"WrongType", local_config(),
     json{{"config",
           {{"mode", 1}, {"baseUrl", ""}, {"apiKey", ""}, {"model", ""}, {"llamaServerPath", ""}}}},
     "invalid args `config` for command `set_backend_config`: field \"mode\": expected a string, "
     "found number 1"},
};

class SetBackendConfigRefused : public vellumo::testing::TempAppDataTest,
                                public ::testing::WithParamInterface<RefusedCase> {};

// A refusal must leave no trace: memory equals the starting configuration and no route file
// appears, so all validation has to come before the save.
TEST_P(SetBackendConfigRefused, AnswersTheTextAndChangesNothing) {
  const RefusedCase& c = GetParam();
  RuntimeState state{vellumo::testing::with_request_queue(init_with(c.current))};
  auto answer = set_backend_config(state, c.args);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), c.error);
  EXPECT_EQ(state.backend_config.get().value(), c.current);
  EXPECT_FALSE(std::filesystem::exists(backend_route_path().value()));
}

INSTANTIATE_TEST_SUITE_P(Cases, SetBackendConfigRefused, ::testing::ValuesIn(kRefusedCases),
                         [](const auto& test) { return std::string(test.param.name); });

class SetBackendConfig : public vellumo::testing::TempAppDataTest {};

// Choosing brambledex while it is already active is a success that does nothing. The URL and model
// sent are ignored, the stored engine path survives the empty one in the request, and no route
// file is written.
TEST_F(SetBackendConfig, BrambleDexToBrambleDexAnswersTheCurrentConfigurationUnchanged) {
  RuntimeState state{vellumo::testing::with_request_queue(
      init_with(brambledex_backend_config("/opt/llama-server")))};
  auto answer = set_backend_config(state, config_args("brambledex", "http://other:1/v1", "x"));
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ((*answer)["baseUrl"], "http://127.0.0.1:51436/v1");
  EXPECT_EQ((*answer)["model"], "brambledex-lab");
  EXPECT_EQ(state.backend_config.get().value(), brambledex_backend_config("/opt/llama-server"));
  EXPECT_FALSE(std::filesystem::exists(backend_route_path().value()));
}

TEST_F(SetBackendConfig, WithoutLocalAppDataOnlyMemoryChanges) {
  // The variable is changed before the command runs, because the command looks up the route
  // location itself. Having no such location is tolerated, whereas the next test shows that a save
  // which fails is an error.
  vellumo::testing::set_env("LOCALAPPDATA", "");
  RuntimeState state{vellumo::testing::with_request_queue(init_with(local_config()))};
  auto answer = set_backend_config(state, config_args("external", "https://x/v1", "m"));
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(state.backend_config.get()->mode.text(), "external");
  EXPECT_TRUE(std::filesystem::is_empty(local_app_data()));
}

TEST_F(SetBackendConfig, AFailedSaveAnswersItsErrorAndKeepsTheOldConfiguration) {
  // A plain file where the app folder belongs makes creating the directory fail without relying on
  // permissions.
  vellumo::testing::write_text(local_app_data() / "Vellumo", "a file, not a folder");
  RuntimeState state{vellumo::testing::with_request_queue(init_with(local_config()))};
  auto answer = set_backend_config(state, config_args("external", "https://x/v1", "m"));
  ASSERT_FALSE(answer);
  EXPECT_TRUE(answer.error().starts_with("Cannot prepare backend route directory: "))
      << answer.error();
  // Memory must not run ahead of the file: after a failed save the old configuration is still the
  // active one.
  EXPECT_EQ(state.backend_config.get().value(), local_config());
}

TEST_F(SetBackendConfig, APoisonedLockAnswersConfigLockFailed) {
  RuntimeState state{vellumo::testing::with_request_queue(init_with(local_config()))};
  state.backend_config.poison_for_testing();
  auto answer = set_backend_config(state, config_args("external", "https://x/v1", "m"));
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "Config lock failed");
}

TEST_F(SetBackendConfig, ALlamaServerPathThatIsNoFileIsRefusedAndNothingChanges) {
  RuntimeState state{vellumo::testing::with_request_queue(init_with(local_config()))};
  // This first accepted call puts a route file on disk and a changed configuration in memory, so
  // the refusals below are compared with real content and not with a missing file.
  ASSERT_TRUE(set_backend_config(state, config_args("external", "https://x/v1", "m")));
  const auto route_before = read_text(backend_route_path().value()).value();
  const BackendConfig config_before = state.backend_config.get().value();
  std::filesystem::create_directories(root() / "a-folder");

  // The folder exists and the other path does not, and both get the same error. A check for mere
  // existence would let the folder through.
  for (const auto& path : {root() / "a-folder", root() / "missing-llama-server"}) {
    const std::string text = path_to_utf8_lossy(path);
    auto answer = set_backend_config(
        state, config_args("local", "http://127.0.0.1:11436/v1", "m", "sent-key", text));
    ASSERT_FALSE(answer) << text;
    EXPECT_EQ(answer.error(), "The llama-server path does not name an existing file: " + text);
    EXPECT_EQ(state.backend_config.get().value(), config_before);
    EXPECT_EQ(read_text(backend_route_path().value()).value(), route_before);
  }
}

TEST_F(SetBackendConfig, ALlamaServerPathNamingAFileIsStored) {
  RuntimeState state{vellumo::testing::with_request_queue(init_with(local_config()))};
  const std::string engine = path_to_utf8_lossy(root() / "llama-server");
  // The content is plain text, so acceptance depends on the file being there and not on whether it
  // can run.
  vellumo::testing::write_text(root() / "llama-server", "an engine");

  auto answer =
      set_backend_config(state, config_args("external", "https://x/v1", "m", "sent-key", engine));

  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ((*answer)["llamaServerPath"], engine);
  EXPECT_EQ(state.backend_config.get()->llama_server_path, engine);
}

class ChooseLlamaServer : public vellumo::testing::TempAppDataTest {};

// The test never creates the chosen file, so the dialog's answer is stored without the check that
// set_backend_config makes on its path. Nothing is written to the route file, which does not hold
// the engine path anyway.
TEST_F(ChooseLlamaServer, StoresTheChosenPathInMemoryOnly) {
  RuntimeState state{vellumo::testing::with_request_queue(init_with(local_config()))};
  vellumo::testing::ScriptedFileDialog dialog;
  dialog.answer = std::filesystem::path("/srv/bin/llama-server.exe");

  auto answer = choose_llama_server(state, dialog);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, "/srv/bin/llama-server.exe");
  EXPECT_EQ(dialog.asked_title, "Choose llama-server.exe");
  // This has to be an ASSERT, since the next lines index the first filter and would read out of
  // range on an empty list.
  ASSERT_EQ(dialog.asked_filters.size(), 1u);
  EXPECT_EQ(dialog.asked_filters[0].name, "llama-server");
  EXPECT_EQ(dialog.asked_filters[0].extensions, std::vector<std::string>{"exe"});

  // Starting from local_config and changing one field also proves that the mode, URL, key and
  // model are untouched.
  BackendConfig expected = local_config();
  expected.llama_server_path = "/srv/bin/llama-server.exe";
  EXPECT_EQ(state.backend_config.get().value(), expected);
  EXPECT_FALSE(std::filesystem::exists(backend_route_path().value()));
}

// Cancelling counts as success with a JSON null, so a caller has to tell null from a path and not
// look for an error.
TEST_F(ChooseLlamaServer, CancelAnswersNullAndChangesNothing) {
  RuntimeState state{vellumo::testing::with_request_queue(init_with(local_config()))};
  vellumo::testing::ScriptedFileDialog dialog;
  dialog.answer = std::nullopt;
  auto answer = choose_llama_server(state, dialog);
  ASSERT_TRUE(answer);
  EXPECT_TRUE(answer->is_null());
  EXPECT_EQ(state.backend_config.get().value(), local_config());
}

TEST_F(ChooseLlamaServer, APathThatIsNotUtf8IsShownWithReplacementCharacters) {
  RuntimeState state{vellumo::testing::with_request_queue(init_with(local_config()))};
  vellumo::testing::ScriptedFileDialog dialog;
  dialog.answer = vellumo::testing::path_with_invalid_unicode("/srv/ll", "ama");
  auto answer = choose_llama_server(state, dialog);
  ASSERT_TRUE(answer);
  // EF BF BD is the UTF-8 form of U+FFFD, the replacement character. The literal is split because
  // a hex escape takes as many hex digits as follow, and the "a" of "ama" would be read as part of
  // \xBD.
  EXPECT_EQ(*answer,
            "/srv/ll\xEF\xBF\xBD"
            "ama");
}

TEST_F(ChooseLlamaServer, APoisonedLockAnswersConfigLockFailed) {
  RuntimeState state{vellumo::testing::with_request_queue(init_with(local_config()))};
  state.backend_config.poison_for_testing();
  vellumo::testing::ScriptedFileDialog dialog;
  // The dialog does give a path, so the failure comes from the poisoned lock and cannot be
  // mistaken for a cancel.
  dialog.answer = std::filesystem::path("/srv/llama-server");
  auto answer = choose_llama_server(state, dialog);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "Config lock failed");
}

}  // namespace
}  // namespace vellumo::core
