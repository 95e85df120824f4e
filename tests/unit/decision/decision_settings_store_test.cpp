// The decision settings: the environment defaults, the file's strict reading and validation,
// the one copy, and its durable save.
#include "decision/decision_settings_store.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/files/durable_file.h"
#include "support/file_text.h"
#include "support/temp_app_data.h"

namespace vellumo::decision {
namespace {

using vellumo::testing::ScopedEnv;

// What the settings are with no variable set and no file. Tests derive their expectations from
// this value.
const Settings kEnvDefaults{.enabled = true,
                            .automatic = true,
                            .auto_tool_ranking = true,
                            .profile = "balanced",
                            .idle_seconds = 0,
                            .vision_idle_seconds = 120};

// Keeps the process-wide settings copy from leaking between tests, by forgetting it on both sides
// of each one.
class DecisionSettingsTest : public vellumo::testing::TempAppDataTest {
 protected:
  void SetUp() override {
    TempAppDataTest::SetUp();
    decision_settings_store().forget_for_testing();
  }
  void TearDown() override {
    // Comes before the base fixture's clean-up, so no copy read from this test's folder outlasts
    // the test.
    decision_settings_store().forget_for_testing();
    TempAppDataTest::TearDown();
  }

  // The file that the process-wide store loads and saves under the test's own local data folder.
  std::filesystem::path settings_file() const {
    return local_app_data() / "Vellumo" / "decision-settings.json";
  }
  void write_settings_file(const std::string& text) const {
    vellumo::testing::write_text(settings_file(), text);
  }
  std::string read_settings() const {
    // The marker tells a missing file apart from an empty one.
    return vellumo::testing::read_text(settings_file()).value_or("<none>");
  }
};

struct EnvCase {
  const char* name;
  std::vector<std::pair<const char*, const char*>> env;
  Settings expected;
};

// Changes a copy, so kEnvDefaults itself stays as it is and a row names only the field that
// differs.
Settings with(Settings settings, auto change) {
  change(settings);
  return settings;
}

TEST_F(DecisionSettingsTest, TheEnvironmentChangesTheDefaultsAndInvalidValuesSwitchTheEngineOff) {
  // Of the values tried, only "1" leaves a switch on. For idle seconds, text that is no number,
  // such as "abc" or " 15", keeps the default, "+15" is read as 15, and 10 is a number outside the
  // limits and gives the whole fallback. The vision time is stricter: letters already give the
  // fallback.
  const std::vector<EnvCase> cases = {
      {"none", {}, kEnvDefaults},
      {"enabled 1", {{"VELLUMO_DECISION_ENABLED", "1"}}, kEnvDefaults},
      {"enabled true",
       {{"VELLUMO_DECISION_ENABLED", "true"}},
       with(kEnvDefaults, [](Settings& s) { s.enabled = false; })},
      {"enabled 0",
       {{"VELLUMO_DECISION_ENABLED", "0"}},
       with(kEnvDefaults, [](Settings& s) { s.enabled = false; })},
      {"enabled empty",
       {{"VELLUMO_DECISION_ENABLED", ""}},
       with(kEnvDefaults, [](Settings& s) { s.enabled = false; })},
      {"autostart yes",
       {{"VELLUMO_DECISION_AUTOSTART", "yes"}},
       with(kEnvDefaults, [](Settings& s) { s.automatic = false; })},
      {"profile kept",
       {{"VELLUMO_DECISION_PROFILE", "performance"}},
       with(kEnvDefaults, [](Settings& s) { s.profile = "performance"; })},
      {"profile case", {{"VELLUMO_DECISION_PROFILE", "Balanced"}}, fallback_decision_settings()},
      {"idle letters", {{"VELLUMO_DECISION_IDLE_SECONDS", "abc"}}, kEnvDefaults},
      {"idle plus",
       {{"VELLUMO_DECISION_IDLE_SECONDS", "+15"}},
       with(kEnvDefaults, [](Settings& s) { s.idle_seconds = 15; })},
      {"idle 10", {{"VELLUMO_DECISION_IDLE_SECONDS", "10"}}, fallback_decision_settings()},
      {"idle space", {{"VELLUMO_DECISION_IDLE_SECONDS", " 15"}}, kEnvDefaults},
      {"vision letters",
       {{"VELLUMO_DECISION_VISION_IDLE_SECONDS", "x"}},
       fallback_decision_settings()},
      {"vision 300",
       {{"VELLUMO_DECISION_VISION_IDLE_SECONDS", "300"}},
       with(kEnvDefaults, [](Settings& s) { s.vision_idle_seconds = 300; })},
  };
  for (const auto& c : cases) {
    // The guards must live until the comparison is done and end with the round, so one row's
    // variables do not reach the next.
    std::vector<std::unique_ptr<ScopedEnv>> env;
    for (const auto& [name, value] : c.env) env.push_back(std::make_unique<ScopedEnv>(name, value));
    EXPECT_EQ(decision_settings_from_env(), c.expected) << c.name;
  }
}

TEST_F(DecisionSettingsTest, ValidationBoundsAndCodes) {
  struct Case {
    std::string profile;
    std::uint32_t idle;
    std::optional<std::uint32_t> vision;
    std::string code;  // empty: valid
  };
  // Idle seconds are 0 or 15 to 900, vision idle seconds are unset or 15 to 300. The rows with
  // several faults fix the order of the checks: the profile is reported first, then idle, then
  // vision.
  const std::vector<Case> cases = {
      {"balanced", 0, std::nullopt, ""},
      {"decision-priority", 15, 15, ""},
      {"performance", 900, 300, ""},
      {"balanced", 14, 120, "INVALID_DECISION_IDLE"},
      {"balanced", 901, 120, "INVALID_DECISION_IDLE"},
      {"balanced", 0, 14, "INVALID_VISION_IDLE"},
      {"balanced", 0, 301, "INVALID_VISION_IDLE"},
      {"Balanced", 14, 14, "INVALID_DECISION_PROFILE"},
      {"balanced ", 0, 120, "INVALID_DECISION_PROFILE"},
      {"balanced", 14, 14, "INVALID_DECISION_IDLE"},
  };
  for (const auto& c : cases) {
    Settings settings = kEnvDefaults;
    settings.profile = c.profile;
    settings.idle_seconds = c.idle;
    settings.vision_idle_seconds = c.vision;
    const auto valid = validate_decision_settings(settings);
    // A valid result is turned into the empty string, so it can be compared with the code column.
    EXPECT_EQ(valid ? std::string() : valid.error(), c.code)
        << c.profile << " " << c.idle << " " << c.vision.value_or(0);
  }
}

TEST_F(DecisionSettingsTest, AFileIsReadStrictlyAndWinsOverTheEnvironment) {
  // With the engine switched on here, a broken file must still give the fallback and not the
  // environment's settings.
  const ScopedEnv enabled("VELLUMO_DECISION_ENABLED", "1");
  struct Case {
    const char* name;
    std::string_view text;
    const Settings* expected;
  };
  // Valid settings made one byte too long by trailing white space.
  std::string too_large =
      R"({"enabled":true,"automatic":false,"profile":"performance","idleSeconds":30})";
  // 4097 is one more than 4096. Trailing spaces keep the text valid JSON, so its length is the
  // only reason left to refuse it.
  too_large.resize(4097, ' ');
  const Settings fallback = fallback_decision_settings();
  // Shows what missing optional keys become: tool ranking is on, and the vision time is unset
  // rather than the environment's 120.
  const Settings from_file{.enabled = true,
                           .automatic = false,
                           .auto_tool_ranking = true,
                           .profile = "performance",
                           .idle_seconds = 30,
                           .vision_idle_seconds = std::nullopt};
  // Each row points to one of the two settings above. One unknown, missing or repeated key is
  // enough to drop the whole file, including its good values.
  const std::vector<Case> cases = {
      {"good, optional keys missing",
       R"({"enabled":true,"automatic":false,"profile":"performance","idleSeconds":30})",
       &from_file},
      {"extra key",
       R"({"enabled":true,"automatic":false,"profile":"performance","idleSeconds":30,"x":1})",
       &fallback},
      {"enabled missing", R"({"automatic":false,"profile":"performance","idleSeconds":30})",
       &fallback},
      {"profile case",
       R"({"enabled":true,"automatic":false,"profile":"Performance","idleSeconds":30})", &fallback},
      {"repeated key",
       R"({"enabled":true,"enabled":true,"automatic":false,"profile":"performance","idleSeconds":30})",
       &fallback},
      {"not JSON", "{", &fallback},
      {"too large", too_large, &fallback},
  };
  for (const auto& c : cases) {
    write_settings_file(std::string(c.text));
    // Loads from the path directly and not through the kept copy, so each row's file is really
    // read.
    EXPECT_EQ(load_decision_settings(settings_file()), *c.expected) << c.name;
  }
  // A missing file is no error, unlike a broken one: the environment's settings apply.
  std::filesystem::remove(settings_file());
  EXPECT_EQ(load_decision_settings(settings_file()), kEnvDefaults) << "no file";
  EXPECT_EQ(load_decision_settings(std::nullopt), kEnvDefaults) << "no path";
}

TEST_F(DecisionSettingsTest, TheCopyIsLoadedOnceAndABrokenLockGivesTheFallback) {
  write_settings_file(R"({"enabled":true,"automatic":false,"profile":"balanced","idleSeconds":0})");
  // This first read loads the copy. The file written next is valid too and differs in this one
  // value, so a second read would show.
  EXPECT_FALSE(current_decision_settings().automatic);
  write_settings_file(R"({"enabled":true,"automatic":true,"profile":"balanced","idleSeconds":0})");
  EXPECT_FALSE(current_decision_settings().automatic) << "the file is not read again";

  // A store of its own, so that the broken lock does not reach the process-wide one used by other
  // tests.
  DecisionSettingsStore store;
  store.poison_for_testing();
  // Reading has no way to report an error and so gives the fallback, while a save answers with a
  // code.
  EXPECT_EQ(store.current(), fallback_decision_settings());
  EXPECT_EQ(store.save(kEnvDefaults).error(), "DECISION_SETTINGS_LOCK");
}

TEST_F(DecisionSettingsTest, ASaveWritesThePrettyFileWithoutAFinalNewlineAndReplacesTheCopy) {
  const Settings next{.enabled = true,
                      .automatic = false,
                      .auto_tool_ranking = false,
                      .profile = "decision-priority",
                      .idle_seconds = 60,
                      .vision_idle_seconds = std::nullopt};
  const auto saved = save_decision_settings(next);
  ASSERT_TRUE(saved) << saved.error();
  // Compared as text, which fixes the key order, the two-space indent and the missing final
  // newline. An unset vision time is written as null and not left out.
  EXPECT_EQ(read_settings(),
            "{\n  \"enabled\": true,\n  \"automatic\": false,\n  \"autoToolRanking\": false,\n"
            "  \"profile\": \"decision-priority\",\n  \"idleSeconds\": 60,\n"
            "  \"visionIdleSeconds\": null\n}");
  // Nothing was forgotten in between, so the save itself must have replaced the copy.
  EXPECT_EQ(current_decision_settings(), next);
}

TEST_F(DecisionSettingsTest, AFailedOrRefusedSaveLeavesFileAndCopy) {
  // Gives the failing saves below a good file and a copy to preserve.
  ASSERT_TRUE(save_decision_settings(kEnvDefaults));
  const std::string before = read_settings();
  Settings next = kEnvDefaults;
  next.profile = "performance";
  // Goes through the stages of a durable write in turn. The old text must survive a failure at
  // each of them, the final rename included.
  for (const auto step :
       {platform::testing::DurableWriteStep::create_temp,
        platform::testing::DurableWriteStep::write, platform::testing::DurableWriteStep::flush,
        platform::testing::DurableWriteStep::rename}) {
    // Applies to the next write alone, so it is armed again in each round.
    platform::testing::fail_next_durable_write_at(step);
    EXPECT_FALSE(save_decision_settings(next));
    EXPECT_EQ(read_settings(), before);
    // The copy must not run ahead of the file: a save that did not reach the disk leaves the old
    // settings in force.
    EXPECT_EQ(current_decision_settings(), kEnvDefaults);
  }
  // 5 lies between the allowed 0 and 15, so this save is refused by validation, with no write
  // failure armed.
  next.idle_seconds = 5;
  EXPECT_EQ(save_decision_settings(next).error(), "INVALID_DECISION_IDLE");
  EXPECT_EQ(read_settings(), before);
  // Counts the entries of the settings folder; the one that remains is the settings file itself.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(settings_file().parent_path()),
                          std::filesystem::directory_iterator()),
            1)
      << "no temporary file is left";
}

TEST_F(DecisionSettingsTest, ASaveWithoutALocalDataFolderIsRefused) {
  // An empty variable leaves no folder to save into, and the save reports that with a code of its
  // own.
  const ScopedEnv no_data("LOCALAPPDATA", "");
  EXPECT_EQ(save_decision_settings(kEnvDefaults).error(), "DECISION_SETTINGS_DIRECTORY");
}

}  // namespace
}  // namespace vellumo::decision
