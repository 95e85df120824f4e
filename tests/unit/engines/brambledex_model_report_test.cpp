// The texts the BrambleDex probe keeps of the runner's answer, and the label it shows.
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "engines/brambledex_model_report.h"
#include "engines/brambledex_probe.h"

namespace vellumo::engines {
namespace {

using std::nullopt;
using std::optional;
using std::string;

// Checks two filters, which hand back an optional text unchanged when it qualifies and nullopt
// otherwise, and a label fallback that replaces only an absent text.
const string kHex32 = "0123456789abcdefABCDEF0123456789";

TEST(AsHex32, AcceptsExactlyThirtyTwoHexDigits) {
  struct Case {
    optional<string> text;
    bool accepted;
  };
  // kHex32 has 32 digits in both letter cases. substr(1) leaves 31, and the added "g" restores the
  // length to 32, so only the check of the digits can refuse that text.
  const Case cases[] = {
      {kHex32, true},
      {string(32, 'f'), true},
      {kHex32 + " ", false},
      {kHex32.substr(1), false},
      {kHex32.substr(1) + "g", false},
      {"", false},
      {nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.value_or("<absent>"));
    EXPECT_EQ(as_hex32(c.text), c.accepted ? c.text : nullopt);
  }
}

TEST(AsGuardRejection, AcceptsTheResourceGuardPrefixes) {
  struct Case {
    optional<string> text;
    bool accepted;
  };
  // GPU_COOLING needs its colon, while GPU_TELEMETRY_LOST passes without one. Lower case and a
  // leading space are refused.
  const Case cases[] = {
      {"RAM_PRESSURE: temporarily paused; retry after RAM recovers", true},
      {"GPU_UNSAFE: too hot", true},
      {"GPU_COOLING: wait", true},
      {"GPU_TELEMETRY_LOST", true},
      {"OWNERSHIP_CONFLICT", true},
      {"PROXY_BUSY", true},
      {"GPU_COOLING", false},
      {"gpu_cooling: wait", false},
      {" RAM_PRESSURE:", false},
      {"", false},
      {nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.value_or("<absent>"));
    EXPECT_EQ(as_guard_rejection(c.text), c.accepted ? c.text : nullopt);
  }
}

TEST(BrambledexLabelOrDefault, FallsBackToTheDefaultLabel) {
  EXPECT_EQ(brambledex_label_or_default("Custom label"), "Custom label");
  // An empty label is still a present one, so it is kept.
  EXPECT_EQ(brambledex_label_or_default(""), "");
  EXPECT_EQ(brambledex_label_or_default(nullopt),
            "Qwen4 35B A3B \xc2\xb7 64K \xc2\xb7 Tesla P100 \xc2\xb7 authenticated local API");
}

}  // namespace
}  // namespace vellumo::engines
