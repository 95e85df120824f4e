// Which backend modes start the Fenn4 engine at start-up.
#include "engines/fenn4_autostart.h"

#include <gtest/gtest.h>

#include <string>

namespace vellumo::engines {
namespace {

// Asks selected_engine_is_fenn4 about one mode word at a time, where another letter case, a space
// on either side, another mode and the empty text must all answer false.
struct ModeCase {
  const char* mode;
  bool fenn4;
};

// gtest finds this function through the namespace of ModeCase, so the two have to stay together.
void PrintTo(const ModeCase& c, std::ostream* os) { *os << '"' << c.mode << '"'; }

class SelectedEngineIsFenn4Test : public ::testing::TestWithParam<ModeCase> {};

TEST_P(SelectedEngineIsFenn4Test, OnlyTheExactModeWordSelectsFenn4) {
  core::BackendConfig config;
  config.mode = core::ConfiguredMode::from_text(GetParam().mode);
  EXPECT_EQ(selected_engine_is_fenn4(config), GetParam().fenn4);
}

INSTANTIATE_TEST_SUITE_P(Modes, SelectedEngineIsFenn4Test,
                         ::testing::Values(ModeCase{"fenn4", true}, ModeCase{"Fenn4", false},
                                           ModeCase{"fenn4 ", false}, ModeCase{" fenn4", false},
                                           ModeCase{"brambledex", false},
                                           ModeCase{"tandrel2", false}, ModeCase{"", false}));

}  // namespace
}  // namespace vellumo::engines
