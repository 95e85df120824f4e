// Table tests of the small shared helpers used on requests and engine replies.
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/http_headers.h"
#include "core/brambledex_label.h"
#include "core/effort_value.h"
#include "core/guard_rejection.h"
#include "core/hex32.h"
#include "core/model_id.h"
#include "core/rate_suffix.h"
#include "gpu/gpu_by_uuid.h"

namespace vellumo::core {
namespace {

using gpu::find_gpu_by_uuid;

using std::nullopt;
using std::optional;
using std::string;

const string kHex32 = "0123456789abcdefABCDEF0123456789";

TEST(HeaderValueStr, KeepsVisibleAsciiAndTabsOnly) {
  struct Case {
    optional<string> value;
    optional<string> expected;
  };
  const Case cases[] = {
      {nullopt, nullopt},
      {"", ""},
      {"opencode/1.2 (linux)", "opencode/1.2 (linux)"},
      {"a\tb", "a\tb"},
      {" ~", " ~"},
      {"a\x7f", nullopt},
      {"a\x1f", nullopt},
      {"line\r\nbreak", nullopt},
      {"caf\xc3\xa9", nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value.value_or("<absent>"));
    const optional<std::string_view> view =
        c.value ? optional<std::string_view>(*c.value) : nullopt;
    EXPECT_EQ(header_value_str(view), c.expected);
  }
}

TEST(HeaderValueStr, ReadsTheFirstHeaderOfAnyLetterCase) {
  const HeaderList headers = {{"X-Vellumo-Sliding", "adaptive"}, {"x-vellumo-sliding", "recall"}};
  EXPECT_EQ(header_value_str(find_header(headers, "x-vellumo-sliding")), "adaptive");
  EXPECT_EQ(header_value_str(find_header(headers, "X-VELLUMO-SLIDING")), "adaptive");
  EXPECT_EQ(header_value_str(find_header(headers, "x-vellumo-slidin")), nullopt);
}

TEST(AsHex32, AcceptsExactlyThirtyTwoHexDigits) {
  struct Case {
    optional<string> text;
    bool accepted;
  };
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

TEST(NormalizeEffortValue, TurnsDisablingWordsIntoLow) {
  struct Case {
    nlohmann::json value;
    bool changed;
  };
  const Case cases[] = {
      {"None", true},      {"NONE", true},   {"Disabled", true}, {"oFF", true},
      {"medium", false},   {"low", false},   {"", false},        {"none ", false},
      {0, false},          {nullptr, false}, {false, false},     {nlohmann::json::array({"none"}), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value.dump());
    nlohmann::json value = c.value;
    EXPECT_EQ(normalize_effort_value(value), c.changed);
    EXPECT_EQ(value, c.changed ? nlohmann::json("low") : c.value);
  }
}

TEST(FormatF64Fixed, WritesOneDecimalAndTheEstimateMark) {
  struct Case {
    bool estimated;
    double rate;
    const char* expected;
  };
  const Case cases[] = {
      {false, 12.345, ", 12.3 tok/s"},
      {true, 12.345, ", ~12.3 tok/s"},
      {false, 7.0, ", 7.0 tok/s"},
      {false, 0.0, ", 0.0 tok/s"},
      {true, 99.96, ", ~100.0 tok/s"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(format_f64_fixed(c.estimated, c.rate), c.expected);
  }
}

TEST(FindGpuByUuid, PicksTheFirstRowOfTheFirstSelectedIdentifier) {
  const std::vector<gpu::GpuTelemetry> rows = {
      {.uuid = "GPU-aaa", .name = "Tesla P100-PCIE-16GB"},
      {.uuid = "GPU-bbb", .name = "GeForce GTX 1650"},
      {.uuid = "GPU-bbb", .name = "duplicate"},
  };
  const std::vector<string> second_first = {"GPU-bbb", "GPU-aaa"};
  const std::vector<string> upper_case = {"GPU-AAA"};
  const std::vector<string> none_selected;
  EXPECT_EQ(find_gpu_by_uuid(rows, second_first)->name, "GeForce GTX 1650");
  EXPECT_EQ(find_gpu_by_uuid(rows, upper_case), nullopt);
  EXPECT_EQ(find_gpu_by_uuid(rows, none_selected), nullopt);
  EXPECT_EQ(find_gpu_by_uuid({}, second_first), nullopt);
}

TEST(ValidateModelId, AcceptsGgufNamesAndInklingIds) {
  struct Case {
    string text;
    bool valid;
  };
  const Case cases[] = {
      {"a.gguf", true},
      {"Qwen4-35B-A3B-Uncensored-Q4_K_M.gguf", true},
      {"my model v2.gguf", true},
      {"Inkling-2-Mini-Preview", true},
      {"Inkling-2-Mini-", true},
      {".gguf", false},
      {" a.gguf", false},
      {"a.gguf ", false},
      {"model.GGUF", false},
      {"Inkling-2-Mini", false},
      {"model.gguf\t", false},
      {"dir/model.gguf", false},
      {"mod\xc3\xa9l.gguf", false},
      {string(250, 'a').append(".gguf"), true},
      {string(251, 'a').append(".gguf"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(validate_model_id(c.text), c.valid);
  }
}

TEST(BrambledexLabelOrDefault, FallsBackToTheDefaultLabel) {
  EXPECT_EQ(brambledex_label_or_default("Custom label"), "Custom label");
  EXPECT_EQ(brambledex_label_or_default(""), "");
  EXPECT_EQ(brambledex_label_or_default(nullopt),
            "Qwen4 35B A3B \xc2\xb7 64K \xc2\xb7 Tesla P100 \xc2\xb7 authenticated local API");
}

}  // namespace
}  // namespace vellumo::core
