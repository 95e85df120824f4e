// smart-prefix-settings.json: on unless the file says false.
#include "engine/kv_cache/smart_prefix_settings_file.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "support/file_text.h"
#include "support/temp_app_data.h"

namespace vellumo::engine {
namespace {

// Covers reading the smart prefix preference from its JSON file and writing it back. Each row of
// the table puts one text in the file, or no file at all, and compares what is loaded: only an
// object whose enabled member is the boolean false turns it off. The second suite saves and loads
// again, and then makes the folder impossible to create.
struct PreferenceCase {
  const char* name;
  std::optional<std::string> file;
  bool enabled;
};

void PrintTo(const PreferenceCase& c, std::ostream* os) { *os << c.name; }

// RepeatedKey says false both times and still gives on, so a repeated member voids the whole file.
// The text "false" and the number 0 are not taken for the boolean.
const PreferenceCase kCases[] = {
    {"Missing", std::nullopt, true},
    {"False", R"({"enabled": false})", false},
    {"True", R"({"enabled": true})", true},
    {"FalseAsText", R"({"enabled": "false"})", true},
    {"Zero", R"({"enabled": 0})", true},
    {"NoMember", R"({"other": false})", true},
    {"NotJson", "enabled=false", true},
    {"RepeatedKey", R"({"enabled": false, "enabled": false})", true},
    {"Array", "[false]", true},
};

class SmartPrefixPreference : public vellumo::testing::TempAppDataTest,
                              public ::testing::WithParamInterface<PreferenceCase> {};

TEST_P(SmartPrefixPreference, IsOnUnlessTheFileSaysFalse) {
  if (GetParam().file) {
    vellumo::testing::write_text(smart_prefix_settings_path().value(), *GetParam().file);
  }
  EXPECT_EQ(load_smart_prefix_enabled(), GetParam().enabled);
}

INSTANTIATE_TEST_SUITE_P(Cases, SmartPrefixPreference, ::testing::ValuesIn(kCases),
                         [](const auto& test) { return std::string(test.param.name); });

class SmartPrefixPreferenceFile : public vellumo::testing::TempAppDataTest {};

TEST_F(SmartPrefixPreferenceFile, IsSavedCompactlyAndReadBack) {
  // False is saved first because true is also the answer for a missing or broken file; only false
  // proves that the file was read.
  ASSERT_TRUE(save_smart_prefix_enabled(false));
  EXPECT_EQ(vellumo::testing::read_text(smart_prefix_settings_path().value()).value(),
            R"({"enabled":false})");
  EXPECT_FALSE(load_smart_prefix_enabled());
  // The file held false until now, so reading true shows that it was replaced.
  ASSERT_TRUE(save_smart_prefix_enabled(true));
  EXPECT_TRUE(load_smart_prefix_enabled());
}

TEST_F(SmartPrefixPreferenceFile, AFolderThatCannotBeMadeIsReported) {
  // A plain file in the folder's place makes creating it fail without depending on access rights.
  vellumo::testing::write_text(local_app_data() / "Vellumo", "a file, not a folder");
  auto saved = save_smart_prefix_enabled(false);
  ASSERT_FALSE(saved);
  EXPECT_TRUE(saved.error().starts_with("Cannot create preferences folder: ")) << saved.error();
}

}  // namespace
}  // namespace vellumo::engine
