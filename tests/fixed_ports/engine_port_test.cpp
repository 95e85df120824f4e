// Choosing the engine port from the fixed range 11436..=11455.
#include "engine/process/engine_port.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "fixed_ports/held_ports.h"

namespace vellumo::engine {
namespace {

using vellumo::testing::HeldPorts;

// Holds the engine's ports apart from those a row leaves free and checks that the lowest free one
// is chosen, such as 11437 when 11437, 11438 and 11455 are left, and that a full range gives an
// error. The HeldPorts object is a named local because it must outlive the pick; a temporary would
// give its ports back at the end of its statement.
struct PortCase {
  const char* name;
  std::set<std::uint16_t> free_ports;
  std::uint16_t chosen;
};

void PrintTo(const PortCase& c, std::ostream* os) { *os << c.name; }

const PortCase kPortCases[] = {
    {"LowestFreePortWins", {11440, 11450}, 11440},
    {"FirstPortWinsEvenWithHigherOnesFree", {11436, 11455}, 11436},
    {"LastPortOfTheRangeCounts", {11455}, 11455},
    {"HeldFirstPortGivesTheNextOne", {11437, 11438, 11455}, 11437},
};

class EnginePortChoiceTest : public ::testing::TestWithParam<PortCase> {};

TEST_P(EnginePortChoiceTest, ChoosesTheFirstPortThatBinds) {
  const HeldPorts held(GetParam().free_ports);

  const auto port = pick_free_engine_port();

  ASSERT_TRUE(port) << port.error();
  EXPECT_EQ(*port, GetParam().chosen);
}

INSTANTIATE_TEST_SUITE_P(Ports, EnginePortChoiceTest, ::testing::ValuesIn(kPortCases),
                         [](const auto& test_param) { return std::string(test_param.param.name); });

TEST(EnginePortTest, EveryPortTakenNamesTheRangeBounds) {
  const HeldPorts held({});

  const auto port = pick_free_engine_port();

  ASSERT_FALSE(port);
  EXPECT_EQ(port.error(),
            "No free llama-server port available in range 11436-11455. Close stale "
            "Vellumo/llama-server processes and retry.");
}

TEST(EnginePortTest, ChosenPortIsReleasedAgain) {
  const HeldPorts held({11437});

  // Picked twice on purpose: with a single port free, the second call can succeed only if the
  // first one closed its trial socket.
  ASSERT_EQ(pick_free_engine_port(), 11437);
  EXPECT_EQ(pick_free_engine_port(), 11437);
}

}  // namespace
}  // namespace vellumo::engine
