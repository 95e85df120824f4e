// The guard codes of the managed engine and their fixed texts.
#include "context/echo_guard/guard_refusal.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

namespace vellumo::context {
namespace {

// Table test for the mapping from a guard code and an optional engine message to a fixed refusal
// text. Each row holds the two inputs, the expected text and a name; the parameterised test makes
// one call per row and compares the results. The string views point at literals, so copying the
// rows around is harmless.
struct GuardCase {
  const char* name;
  std::string_view code;
  // Rows with RAM_PRESSURE show where the message counts: the exact pause sentence is returned as
  // it stands, while another message or none gives the stricter text. For GPU_UNSAFE the message
  // "x" leaves no trace in the result.
  std::optional<std::string_view> message;
  // Unset means that the code maps to no text, as for the lower-case "gpu_cooling" or a code
  // outside the guard set.
  std::optional<std::string_view> text;
};

class GuardCodes : public ::testing::TestWithParam<GuardCase> {};

TEST_P(GuardCodes, MapToTheirFixedText) {
  EXPECT_EQ(guard_refusal_text(GetParam().code, GetParam().message), GetParam().text);
}

// The lambda at the end turns the row name into the test name suffix. GoogleTest needs these names
// unique and without spaces or punctuation, so a new row has to follow the style of the others.
INSTANTIATE_TEST_SUITE_P(
    GuardRefusal, GuardCodes,
    ::testing::Values(
        GuardCase{"unsafe", "GPU_UNSAFE", "x", "GPU_UNSAFE: native safety stop"},
        GuardCase{"cooling", "GPU_COOLING", std::nullopt,
                  "GPU_COOLING: model retained while P100 cools"},
        GuardCase{"ram_pause", "RAM_PRESSURE",
                  "RAM_PRESSURE: temporarily paused; retry after RAM recovers",
                  "RAM_PRESSURE: temporarily paused; retry after RAM recovers"},
        GuardCase{"ram_other_message", "RAM_PRESSURE", "RAM_PRESSURE: paused",
                  "RAM_PRESSURE: native safety stop or unverified admission pause"},
        GuardCase{"ram_no_message", "RAM_PRESSURE", std::nullopt,
                  "RAM_PRESSURE: native safety stop or unverified admission pause"},
        GuardCase{"telemetry_lost", "GPU_TELEMETRY_LOST", std::nullopt,
                  "GPU_TELEMETRY_LOST: native safety stop"},
        GuardCase{"telemetry_paused", "GPU_TELEMETRY_PAUSED", std::nullopt,
                  "GPU_TELEMETRY_PAUSED: waiting for fresh GPU telemetry"},
        GuardCase{"runtime_guard", "RUNTIME_GUARD_BLOCKED", std::nullopt,
                  "RUNTIME_GUARD_BLOCKED: ownership or proxy verification failed"},
        GuardCase{"vision_unavailable", "vision_unavailable", std::nullopt,
                  "vision_unavailable: local vision encoder unavailable"},
        GuardCase{"vision_memory", "vision_memory_pressure", std::nullopt,
                  "vision_memory_pressure: GPU startup needs 11 GiB free RAM; CPU fallback 12 GiB"},
        GuardCase{"case_matters", "gpu_cooling", std::nullopt, std::nullopt},
        GuardCase{"not_a_guard_code", "MODEL_NOT_READY", std::nullopt, std::nullopt}),
    [](const auto& test_case) { return std::string(test_case.param.name); });

}  // namespace
}  // namespace vellumo::context
