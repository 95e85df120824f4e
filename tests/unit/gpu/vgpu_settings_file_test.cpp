// virtual-gpu.json: decoding, validation, the one-time migration and the written form.
#include "gpu/vgpu_settings_file.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "support/file_text.h"
#include "support/temp_app_data.h"

namespace vellumo::gpu {
namespace {

using vellumo::testing::read_text;
using vellumo::testing::write_text;

// Both arguments are pasted in as raw JSON text. `rest` lands behind the closing brace of
// "config", so it has to bring its own leading comma: members `"warningC": 70` with rest `,
// "settingsVersion": 1` give `{"config": {"warningC": 70}, "settingsVersion": 1}`.
std::string settings_text(std::string_view config_members, std::string_view rest = "") {
  return "{\"config\": {" + std::string(config_members) + "}" + std::string(rest) + "}";
}

// Starts with a comma because it is passed as `rest` to settings_text. The sample has no "ttftMs",
// so a case that expects one sample also shows that this key may be absent.
constexpr const char* kOneSample =
    ", \"benchmarks\": [{\"model\": \"m.gguf\", \"context\": 4096, \"profile\": \"single\", "
    "\"promptTps\": 100.5, \"generationTps\": 20, \"timestampMs\": 1700000000000}]";

// One stored text and what becomes of it. `loaded` and `samples` hold for load_vgpu_settings and
// read_vgpu_settings alike; `rewritten` concerns only the former, since reading must not write.
struct LoadCase {
  const char* name;
  std::string file;
  VgpuConfig loaded;
  std::size_t samples;
  bool rewritten;
};

// GoogleTest finds this through argument-dependent lookup, so it must stay in the namespace of
// LoadCase. Without it a failure would show the raw bytes of the struct.
void PrintTo(const LoadCase& c, std::ostream* os) { *os << c.name; }

// The other fields keep their defaults, so comparing whole configs also proves that migration
// changes nothing but the idle time.
VgpuConfig with_idle(std::uint32_t minutes) {
  VgpuConfig config;
  config.idle_unload_minutes = minutes;
  return config;
}

VgpuConfig auto_mode() {
  VgpuConfig config;
  config.mode = "auto";
  return config;
}

// Two groups. A valid file with no version, or version 0, is migrated: idle 10 becomes 0, idle 5
// stays 5, and both are written back. From version 1 on the values are used as read, so 10 stays
// 10. In the second group one bad value discards everything: "criticalC" 95 also drops the valid
// sample beside it, hence 0 samples. Those texts carry no version either, yet are not rewritten,
// so rejection must come before migration. 4294967296 is 2^32, one more than a 32-bit unsigned
// field can hold.
const LoadCase kLoadCases[] = {
    {"NoVersionIdleTenBecomesZero", settings_text("\"idleUnloadMinutes\": 10", kOneSample),
     with_idle(0), 1, true},
    {"NoVersionIdleFiveStaysAndIsRewritten", settings_text("\"idleUnloadMinutes\": 5"),
     with_idle(5), 0, true},
    {"VersionZeroIsMigrated",
     settings_text("\"idleUnloadMinutes\": 10", ", \"settingsVersion\": 0"), with_idle(0), 0, true},
    {"VersionOneIdleTenStays",
     settings_text("\"idleUnloadMinutes\": 10", ", \"settingsVersion\": 1"), with_idle(10), 0,
     false},
    {"VersionTwoIsUsedAsRead", settings_text("\"mode\": \"auto\"", ", \"settingsVersion\": 2"),
     auto_mode(), 0, false},
    {"EmptyObjectIsMigratedWithAllKeys", "{}", VgpuConfig{}, 0, true},
    {"CriticalAboveNinetyIsIgnoredWhole", settings_text("\"criticalC\": 95", kOneSample),
     VgpuConfig{}, 0, false},
    {"ModeInAnotherCaseIsIgnoredWhole", settings_text("\"mode\": \"Auto\""), VgpuConfig{}, 0,
     false},
    {"TrailingTextIsIgnoredWhole", settings_text("\"idleUnloadMinutes\": 10") + " x", VgpuConfig{},
     0, false},
    {"RepeatedKeyIsIgnoredWhole", settings_text("\"warningC\": 70, \"warningC\": 71"), VgpuConfig{},
     0, false},
    {"NegativeNumberIsIgnoredWhole", settings_text("\"idleUnloadMinutes\": -10"), VgpuConfig{}, 0,
     false},
    {"FractionalNumberIsIgnoredWhole", settings_text("\"warningC\": 70.5"), VgpuConfig{}, 0, false},
    {"NumberAboveU32IsIgnoredWhole", settings_text("\"warningC\": 4294967296"), VgpuConfig{}, 0,
     false},
    {"NullSettingIsIgnoredWhole", settings_text("\"thermalProtection\": null"), VgpuConfig{}, 0,
     false},
    {"SampleWithoutTimestampIsIgnoredWhole",
     settings_text("",
                   ", \"benchmarks\": [{\"model\": \"m\", \"context\": 1, \"profile\": \"single\", "
                   "\"promptTps\": 1, \"generationTps\": 1}]"),
     VgpuConfig{}, 0, false},
    {"NotJsonIsIgnored", "config=1", VgpuConfig{}, 0, false},
};

// WithParamInterface adds only the parameter. TestWithParam would bring in a second
// ::testing::Test base beside the one the fixture already has.
class VgpuSettingsLoad : public vellumo::testing::TempAppDataTest,
                         public ::testing::WithParamInterface<LoadCase> {};

TEST_P(VgpuSettingsLoad, LoadsMigratesOnceOrFallsBackToDefaults) {
  const LoadCase& c = GetParam();
  const auto path = vgpu_settings_path().value();
  // The file has to be in place before the load, because a missing file takes another path that
  // writes nothing.
  write_text(path, c.file);

  const auto loaded = load_vgpu_settings();
  EXPECT_EQ(loaded.config, c.loaded);
  EXPECT_EQ(loaded.benchmarks.size(), c.samples);

  const auto after = read_text(path).value();
  // A rewritten file is compared by its decoded values, which leaves the exact layout to the test
  // of the written form. Version 1 in it is what keeps the migration from running again.
  if (c.rewritten) {
    const auto file = decode_vgpu_settings_file(after).value();
    EXPECT_EQ(file.settings_version, 1u);
    EXPECT_EQ(file.config, c.loaded);
    EXPECT_EQ(file.benchmarks, loaded.benchmarks);
  } else {
    // Compared as text, not by value: a rejected file must not be replaced by the defaults that
    // were loaded in its stead.
    EXPECT_EQ(after, c.file) << "the file is left untouched";
  }
}

// The caller sees migrated values even though nothing is stored: for the first case the config has
// idle 0 while the file still says 10.
TEST_P(VgpuSettingsLoad, ReadingGivesTheSameSettingsAndLeavesTheFileUntouched) {
  const LoadCase& c = GetParam();
  const auto path = vgpu_settings_path().value();
  write_text(path, c.file);

  const auto read = read_vgpu_settings();
  EXPECT_EQ(read.config, c.loaded);
  EXPECT_EQ(read.benchmarks.size(), c.samples);
  // Comparing optionals turns a vanished file into an ordinary failure, where value() would throw.
  EXPECT_EQ(read_text(path), std::optional<std::string>(c.file));
}

// The case names become part of the test names, so they must be unique and made of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, VgpuSettingsLoad, ::testing::ValuesIn(kLoadCases),
                         [](const auto& test) { return std::string(test.param.name); });

class VgpuSettingsFileTest : public vellumo::testing::TempAppDataTest {};

// Differs from a file holding "{}", which is migrated and written back: with no file there is
// nothing to migrate, and loading must not create one.
TEST_F(VgpuSettingsFileTest, AMissingFileGivesDefaultsAndWritesNothing) {
  const auto loaded = load_vgpu_settings();
  EXPECT_EQ(loaded.config, VgpuConfig{});
  EXPECT_TRUE(loaded.benchmarks.empty());
  EXPECT_FALSE(std::filesystem::exists(vgpu_settings_path().value()));
}

TEST_F(VgpuSettingsFileTest, IsWrittenPrettyWithEveryKeyAndNoFinalLineBreak) {
  VirtualGpuSettingsFile file;
  file.benchmarks.push_back(BenchmarkSample{.model = "m.gguf",
                                            .context = 4096,
                                            .profile = "hybrid",
                                            .prompt_tps = 0.1,
                                            .generation_tps = 3.0,
                                            .ttft_ms = std::nullopt,
                                            .timestamp_ms = 1700000000000});
  file.settings_version = 1;
  ASSERT_TRUE(save_vgpu_settings(file));
  // The text is compared whole, so key order, two-space indentation and the missing final line
  // break are all part of the contract. Defaults are written out too, an absent `ttft_ms` appears
  // as null, 0.1 keeps its short form and 3.0 its decimal part.
  EXPECT_EQ(read_text(vgpu_settings_path().value()).value(),
            "{\n"
            "  \"config\": {\n"
            "    \"mode\": \"single\",\n"
            "    \"thermalProtection\": false,\n"
            "    \"p100CoolingVerified\": false,\n"
            "    \"warningC\": 75,\n"
            "    \"criticalC\": 80,\n"
            "    \"recoveryC\": 70,\n"
            "    \"idleUnloadMinutes\": 0,\n"
            "    \"cpuFallbackOnCritical\": false\n"
            "  },\n"
            "  \"benchmarks\": [\n"
            "    {\n"
            "      \"model\": \"m.gguf\",\n"
            "      \"context\": 4096,\n"
            "      \"profile\": \"hybrid\",\n"
            "      \"promptTps\": 0.1,\n"
            "      \"generationTps\": 3.0,\n"
            "      \"ttftMs\": null,\n"
            "      \"timestampMs\": 1700000000000\n"
            "    }\n"
            "  ],\n"
            "  \"settingsVersion\": 1\n"
            "}");
}

TEST_F(VgpuSettingsFileTest, AnEmptyListIsWrittenAsBrackets) {
  ASSERT_TRUE(save_vgpu_settings(VirtualGpuSettingsFile{}));
  // The comma belongs to the searched text: "settingsVersion" follows the list even when the list
  // is empty.
  EXPECT_NE(read_text(vgpu_settings_path().value())->find("\"benchmarks\": [],"),
            std::string::npos);
}

TEST_F(VgpuSettingsFileTest, AFolderThatCannotBeMadeIsReported) {
  // A plain file occupying the folder's name makes creating the folder fail without relying on
  // permissions.
  write_text(local_app_data() / "Vellumo", "a file, not a folder");
  auto saved = save_vgpu_settings(VirtualGpuSettingsFile{});
  ASSERT_FALSE(saved);
  // Only the fixed beginning is checked; the full message is printed if that fails.
  EXPECT_TRUE(saved.error().starts_with("Cannot create GPU settings folder: ")) << saved.error();
}

TEST_F(VgpuSettingsFileTest, WithoutLocalAppDataTheFileLivesInThePrivateTempFolder) {
  // Must come before the first vgpu_settings_path() call, so that writing, loading and reading
  // back all resolve to the fallback folder. Idle 10 turning into 0 and version 1 in the file show
  // that both load and store used it.
  vellumo::testing::set_env("LOCALAPPDATA", "");
  write_text(vgpu_settings_path().value(), settings_text("\"idleUnloadMinutes\": 10"));
  EXPECT_EQ(load_vgpu_settings().config.idle_unload_minutes, 0u);
  EXPECT_EQ(
      decode_vgpu_settings_file(read_text(vgpu_settings_path().value()).value())->settings_version,
      1u);
}

// `error` holds the full expected message; no value means that the config is accepted.
struct ValidationCase {
  const char* name;
  std::string mode;
  std::uint32_t warning, critical, recovery, idle;
  std::optional<std::string> error;
};

void PrintTo(const ValidationCase& c, std::ostream* os) { *os << c.name; }

// Has to be defined above the table: objects at namespace scope in one source file are initialized
// in order of definition, and the table copies this string.
const std::string kThresholds =
    "Invalid thermal thresholds: recovery < warning <= critical (60–90°C)";

// Columns after the mode are warning, critical, recovery and idle. Several rows sit right at a
// limit: idle 240 passes and 241 does not, warning 80 with critical 80 passes and 81 does not.
// "Critical59" keeps its three values in ascending order, so it is the range that refuses it.
// "ModeCheckedFirst" breaks every rule at once and must report the mode.
const ValidationCase kValidationCases[] = {
    {"Defaults", "single", 75, 80, 70, 0, std::nullopt},
    {"RecoveryEqualsWarning", "hybrid", 70, 80, 70, 0, std::nullopt},
    {"WarningEqualsCritical", "gtx-ram", 80, 80, 70, 0, std::nullopt},
    {"IdleAtMost240", "cpu-ram", 75, 80, 70, 240, std::nullopt},
    {"Idle241", "auto", 75, 80, 70, 241, "Idle unload must be between 0 and 240 minutes"},
    {"Recovery44", "single", 75, 80, 44, 0, kThresholds},
    {"Critical59", "single", 55, 59, 50, 0, kThresholds},
    {"Critical91", "single", 75, 91, 70, 0, kThresholds},
    {"WarningAboveCritical", "single", 81, 80, 70, 0, kThresholds},
    {"RecoveryAtCritical", "single", 80, 80, 80, 0, kThresholds},
    {"UnknownMode", "Auto", 75, 80, 70, 0,
     "GPU mode must be single, hybrid, auto, cpu-ram or gtx-ram"},
    {"ModeCheckedFirst", "gpu", 99, 99, 99, 999,
     "GPU mode must be single, hybrid, auto, cpu-ram or gtx-ram"},
};

class VgpuValidation : public ::testing::TestWithParam<ValidationCase> {};

TEST_P(VgpuValidation, AppliesTheRulesInOrder) {
  const ValidationCase& c = GetParam();
  VgpuConfig config;
  config.mode = c.mode;
  config.warning_c = c.warning;
  config.critical_c = c.critical;
  config.recovery_c = c.recovery;
  config.idle_unload_minutes = c.idle;
  const auto result = validate_vgpu_config(config);
  if (c.error) {
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), *c.error);
  } else {
    // The streamed part is evaluated only when the expectation fails, so error() is not called on
    // a successful result.
    EXPECT_TRUE(result) << result.error();
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, VgpuValidation, ::testing::ValuesIn(kValidationCases),
                         [](const auto& test) { return std::string(test.param.name); });

// An absent key gets its default and an unknown key is ignored, unlike a present key with a bad
// value, which makes the load cases above drop the whole file.
TEST(VgpuConfigJson, MissingKeysTakeTheirDefaultsOneByOne) {
  const auto config = decode_vgpu_config(nlohmann::json{{"mode", "auto"}, {"unknown", 1}}).value();
  EXPECT_EQ(config, auto_mode());
}

}  // namespace
}  // namespace vellumo::gpu
