// vl-settings.json and the Vision commands: the key is stored protected, never answered.
#include <gtest/gtest.h>

#include <string>

#include "chat/vision/vl_config_commands.h"
#include "chat/vision/vl_key_storage.h"
#include "chat/vision/vl_settings_file.h"
#include "core/runtime_state.h"
#include "support/file_text.h"
#include "support/temp_app_data.h"
#include "support/test_state.h"

namespace vellumo::chat {
namespace {

using nlohmann::json;
using vellumo::testing::read_text;
using vellumo::testing::write_text;

// The tests search the saved file for this text, so it must stay unlike every other value that the
// file holds.
constexpr const char* kKey = "sk-live-0123456789abcdef";

// Always supplies all four members, so a case that needs an incomplete `config` has to build its
// own object, as MissingMember does.
json config_args(bool enabled, std::string endpoint, std::string api_key, std::string model) {
  return {{"config",
           {{"enabled", enabled}, {"endpoint", endpoint}, {"apiKey", api_key}, {"model", model}}}};
}

class VlSettings : public vellumo::testing::TempAppDataTest {
 protected:
  // Asks for the path at each call instead of keeping it, so a test that changes LOCALAPPDATA gets
  // the location that applies afterwards.
  std::filesystem::path settings_file() const { return vl_settings_path().value(); }
  // `value()` throws when the file cannot be read, so call this only after something has written
  // the file.
  std::string file_text() const { return read_text(settings_file()).value(); }
};

TEST_F(VlSettings, TheFileNeverHoldsThePlainKeyAndReadsBackToIt) {
  core::RuntimeState state{vellumo::testing::with_request_queue()};
  auto saved =
      save_vl_config(state, config_args(true, "http://127.0.0.1:8080/v1", kKey, "qwen-vl"));
  ASSERT_TRUE(saved) << saved.error();

  // The search runs over the raw text, not over the parsed `apiKey`, so the plain key would be
  // found under any member.
  const std::string text = file_text();
  EXPECT_EQ(text.find(kKey), std::string::npos);
  // Without this check, a save that simply dropped the key would also pass the line above.
  EXPECT_NE(text.find(kProtectedKeyPrefix), std::string::npos);
  EXPECT_EQ(load_vl_settings(), (VlConfig{true, "http://127.0.0.1:8080/v1", kKey, "qwen-vl"}));
}

TEST_F(VlSettings, IsPrettyInDeclaredOrderWithoutFinalLineBreak) {
  core::RuntimeState state{vellumo::testing::with_request_queue()};
  ASSERT_TRUE(save_vl_config(state, config_args(false, "", "", "")));
  // The comparison is byte for byte, so it fixes the indent and the member order too. An empty key
  // is written as an empty string, without the protected prefix.
  EXPECT_EQ(file_text(),
            "{\n"
            "  \"enabled\": false,\n"
            "  \"endpoint\": \"\",\n"
            "  \"apiKey\": \"\",\n"
            "  \"model\": \"\"\n"
            "}");
}

TEST_F(VlSettings, GetAndSaveAnswerTheMaskInsteadOfTheKey) {
  core::RuntimeStateInit init;
  // Seeds only the state; no settings file exists, so the answer below comes from memory.
  init.vl_config = VlConfig{true, "http://h/v1", kKey, "m"};
  core::RuntimeState state{vellumo::testing::with_request_queue(std::move(init))};
  // Comparing the dumped text also fixes the member order. The mask is eight asterisks while kKey
  // has 24 characters, so it does not show the length of the key.
  EXPECT_EQ(get_vl_config(state, json::object())->dump(),
            R"({"enabled":true,"endpoint":"http://h/v1","apiKey":"********","model":"m"})");

  // Unlike the mask, an empty key is a value of its own: it replaces the seeded key instead of
  // keeping it.
  auto saved = save_vl_config(state, config_args(false, "http://h/v1", "", "m"));
  ASSERT_TRUE(saved);
  EXPECT_EQ((*saved)["apiKey"], "") << "no key, no mask";
}

TEST_F(VlSettings, TheMaskOnSaveKeepsTheStoredKeyForTheStoredEndpoint) {
  core::RuntimeStateInit init;
  init.vl_config = VlConfig{true, "http://h/v1", kKey, "m"};
  core::RuntimeState state{vellumo::testing::with_request_queue(std::move(init))};
  // The seeded `/v1` base and this `/v1/chat/completions` address count as the same endpoint, so
  // the mask may stand for the stored key although the text and the model differ.
  auto saved =
      save_vl_config(state, config_args(true, "http://h/v1/chat/completions", "********", "m2"));
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ((*saved)["apiKey"], "********");
  // Memory must hold the real key; had the mask been stored as sent, the key would be lost.
  EXPECT_EQ(state.vl_config.get().value(),
            (VlConfig{true, "http://h/v1/chat/completions", kKey, "m2"}));
  // The same holds for the file: reading it back must give the key, not eight asterisks.
  EXPECT_EQ(load_vl_settings().api_key, kKey);
}

TEST_F(VlSettings, TheMaskWithAnotherEndpointIsRefusedAndChangesNothing) {
  const VlConfig stored{true, "http://h/v1", kKey, "m"};
  // Most checks are skipped for a disabled configuration, but this one is not: otherwise the key
  // could be moved to the new endpoint while disabled and enabled afterwards.
  for (const bool enabled : {true, false}) {
    core::RuntimeStateInit init;
    init.vl_config = stored;
    core::RuntimeState state{vellumo::testing::with_request_queue(std::move(init))};
    auto saved = save_vl_config(state, config_args(enabled, "http://other/v1", "********", "m"));
    ASSERT_FALSE(saved) << "enabled " << enabled;
    EXPECT_EQ(saved.error(), "Enter the API key again: the saved key belongs to another endpoint");
    EXPECT_EQ(state.vl_config.get().value(), stored);
    // The stored settings were put in memory only, so a file here could come only from the refused
    // save.
    EXPECT_FALSE(std::filesystem::exists(settings_file()));
  }
}

TEST_F(VlSettings, APlainKeyOfAnOlderFileIsUsedAndProtectedAtTheNextSave) {
  write_text(
      settings_file(),
      R"({"enabled": true, "endpoint": "http://h/v1", "apiKey": "plain-old", "model": "m"})");
  // A key without the protected prefix is taken as it stands, which keeps files with a plain key
  // readable.
  const VlConfig loaded = load_vl_settings();
  EXPECT_EQ(loaded.api_key, "plain-old");

  core::RuntimeStateInit init;
  // save_vl_settings writes what the state holds, so the loaded settings have to be placed there
  // first.
  init.vl_config = loaded;
  core::RuntimeState state{vellumo::testing::with_request_queue(std::move(init))};
  ASSERT_TRUE(save_vl_settings(state));
  EXPECT_EQ(file_text().find("plain-old"), std::string::npos);
  EXPECT_EQ(load_vl_settings().api_key, "plain-old");
}

TEST_F(VlSettings, AProtectedKeyThatCannotBeUnprotectedReadsAsNoKey) {
  core::RuntimeState state{vellumo::testing::with_request_queue()};
  // Starting from a real save leaves the key as the only thing wrong with the file.
  ASSERT_TRUE(save_vl_config(state, config_args(true, "http://h/v1", kKey, "m")));
  // Well-formed base64 under the prefix, but nothing this user's protection sealed.
  json file = json::parse(file_text());
  file["apiKey"] = std::string(kProtectedKeyPrefix) + std::string(64, 'A');
  write_text(settings_file(), file.dump());
  // Only the key is lost: the load neither fails nor falls back to the defaults, as it does for a
  // file that does not decode.
  const VlConfig loaded = load_vl_settings();
  EXPECT_EQ(loaded.api_key, "");
  EXPECT_TRUE(loaded.enabled);
}

struct DefaultCase {
  const char* name;
  std::string file;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of its
// type. Failures then show the case name instead of raw bytes.
void PrintTo(const DefaultCase& c, std::ostream* os) { *os << c.name; }

// Each file breaks one rule. RepeatedKey is refused even though both values agree, and ArrayOfFive
// has one element more than the accepted array form.
const DefaultCase kDefaultCases[] = {
    {"NotJson", "enabled=true"},
    {"MissingModel", R"({"enabled": true, "endpoint": "http://h/v1", "apiKey": ""})"},
    {"EnabledAsText",
     R"({"enabled": "true", "endpoint": "http://h/v1", "apiKey": "", "model": "m"})"},
    {"RepeatedKey",
     R"({"enabled": true, "enabled": true, "endpoint": "http://h/v1", "apiKey": "", "model": "m"})"},
    {"ArrayOfFive", R"([true, "http://h/v1", "", "m", 1])"},
};

class VlSettingsDefaults : public VlSettings, public ::testing::WithParamInterface<DefaultCase> {};

// Nothing is salvaged from such a file: EnabledAsText has a usable endpoint and model, yet the
// result equals a default VlConfig.
TEST_P(VlSettingsDefaults, AFileThatFailsToDecodeGivesTheDisabledDefault) {
  write_text(settings_file(), GetParam().file);
  EXPECT_EQ(load_vl_settings(), VlConfig{});
}

// The case names become parts of test names, so they must be unique and free of spaces and
// punctuation.
INSTANTIATE_TEST_SUITE_P(Cases, VlSettingsDefaults, ::testing::ValuesIn(kDefaultCases),
                         [](const auto& test) { return std::string(test.param.name); });

// The elements are taken by position: enabled, endpoint, key, model.
TEST_F(VlSettings, TheArrayFormIsAccepted) {
  write_text(settings_file(), R"([true, "http://h/v1", "", "m"])");
  EXPECT_EQ(load_vl_settings(), (VlConfig{true, "http://h/v1", "", "m"}));
}

struct RefusedCase {
  const char* name;
  json args;
  std::string error;
};

void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

// Credentials in the URL are refused before `enabled` matters, hence the second case.
// MissingMember lacks three members, and the error names the first of them in declared order.
const RefusedCase kRefusedCases[] = {
    {"CredentialsWhenEnabled", config_args(true, "http://user:pw@h/v1", "", "m"),
     "Do not put API credentials in the URL"},
    {"CredentialsEvenWhenDisabled", config_args(false, "https://user@h/v1", "", ""),
     "Do not put API credentials in the URL"},
    {"BlankModel", config_args(true, "http://h/v1", "", "  "),
     "Choose a Vision model before enabling the external provider"},
    {"NotAUrl", config_args(true, "not a url", "", "m"), "Vision API URL is invalid"},
    {"FtpEndpoint", config_args(true, "ftp://h/v1", "", "m"),
     "Vision API URL must be an HTTP(S) endpoint"},
    {"PathOfAnotherShape", config_args(true, "http://h/", "", "m"),
     "Enter a /v1 base URL or /v1/chat/completions endpoint"},
    {"MissingMember", json{{"config", {{"enabled", true}}}},
     "invalid args `config` for command `save_vl_config`: missing field \"endpoint\""},
};

class SaveVlConfigRefused : public VlSettings, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(SaveVlConfigRefused, AnswersTheTextAndStoresNothing) {
  core::RuntimeState state{vellumo::testing::with_request_queue()};
  auto saved = save_vl_config(state, GetParam().args);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), GetParam().error);
  // The state starts with default settings, so equality with them shows that the refused values
  // did not get in.
  EXPECT_EQ(state.vl_config.get().value(), VlConfig{});
  EXPECT_FALSE(std::filesystem::exists(settings_file()));
}

INSTANTIATE_TEST_SUITE_P(Cases, SaveVlConfigRefused, ::testing::ValuesIn(kRefusedCases),
                         [](const auto& test) { return std::string(test.param.name); });

TEST_F(VlSettings, ADisabledConfigurationIsNotCheckedFurther) {
  core::RuntimeState state{vellumo::testing::with_request_queue()};
  // The same endpoint is refused in the NotAUrl case, where `enabled` is true; the empty model
  // passes here as well.
  auto saved = save_vl_config(state, config_args(false, "not a url", "", ""));
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(state.vl_config.get()->endpoint, "not a url");
}

TEST_F(VlSettings, AnEndpointIsStoredAsSent) {
  core::RuntimeState state{vellumo::testing::with_request_queue()};
  ASSERT_TRUE(save_vl_config(state, config_args(true, "http://h:8080/v1/", "", " m ")));
  // The trailing slash and the spaces around the model survive: a value may be normalized for
  // checking, but not in what is stored.
  EXPECT_EQ(state.vl_config.get().value(), (VlConfig{true, "http://h:8080/v1/", "", " m "}));
}

TEST_F(VlSettings, AFailedWriteKeepsTheNewSettingsInMemory) {
  // A plain file under the folder's name makes creating the folder fail.
  write_text(local_app_data() / "Vellumo", "a file, not a folder");
  core::RuntimeState state{vellumo::testing::with_request_queue()};
  auto saved = save_vl_config(state, config_args(false, "", "", "m"));
  ASSERT_FALSE(saved);
  EXPECT_TRUE(saved.error().starts_with("Cannot create VL settings folder: ")) << saved.error();
  // The state is updated before the file is written and is not rolled back, so an error from a
  // save does not always mean that nothing changed.
  EXPECT_EQ(state.vl_config.get()->model, "m");
}

TEST_F(VlSettings, APoisonedLockAnswersVlConfigLockFailed) {
  core::RuntimeState state{vellumo::testing::with_request_queue()};
  state.vl_config.poison_for_testing();
  EXPECT_EQ(get_vl_config(state, json::object()).error(), "VL config lock failed");
  // These arguments pass every check, as the pretty-print test shows, so the lock is the only
  // thing left to fail.
  EXPECT_EQ(save_vl_config(state, config_args(false, "", "", "")).error(), "VL config lock failed");
}

TEST_F(VlSettings, WithoutLocalAppDataTheFileLivesInThePrivateTempFolder) {
  // Must come before the save, because the settings path depends on this variable.
  vellumo::testing::set_env("LOCALAPPDATA", "");
  core::RuntimeState state{vellumo::testing::with_request_queue()};
  ASSERT_TRUE(save_vl_config(state, config_args(true, "http://h/v1", kKey, "m")));
  EXPECT_TRUE(settings_file().string().starts_with(temp().string()));
  // Reading the key back shows that its protection works in the fallback location too, not just
  // the settings file.
  EXPECT_EQ(load_vl_settings().api_key, kKey);
}

}  // namespace
}  // namespace vellumo::chat
