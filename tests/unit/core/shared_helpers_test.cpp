// Table tests of the small shared helpers used on requests and GPU rows.
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/http_headers.h"
#include "core/model_id.h"
#include "gpu/gpu_by_uuid.h"

namespace vellumo::core {
namespace {

using gpu::find_gpu_by_uuid;

using std::nullopt;
using std::optional;
using std::string;

// Checks which header values can be read as text. An absent value and a refused one both give
// nullopt, while an empty value stays an empty string, so callers can tell empty from missing.
TEST(HeaderValueStr, KeepsVisibleAsciiAndTabsOnly) {
  struct Case {
    optional<string> value;
    optional<string> expected;
  };
  // Space (0x20) and tilde (0x7E) are the two ends of the accepted range; 0x1F and 0x7F lie just
  // outside it. Tab is the one control character let through. One bad byte refuses the whole value
  // rather than being cut out.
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
    // The view points into c.value, which outlives the call.
    const optional<std::string_view> view =
        c.value ? optional<std::string_view>(*c.value) : nullopt;
    EXPECT_EQ(header_value_str(view), c.expected);
  }
}

TEST(HeaderValueStr, ReadsTheFirstHeaderOfAnyLetterCase) {
  // The same name twice, in different letter case: the earlier entry wins, even when the second is
  // spelled exactly as asked.
  const HeaderList headers = {{"X-Vellumo-Sliding", "adaptive"}, {"x-vellumo-sliding", "recall"}};
  EXPECT_EQ(header_value_str(find_header(headers, "x-vellumo-sliding")), "adaptive");
  EXPECT_EQ(header_value_str(find_header(headers, "X-VELLUMO-SLIDING")), "adaptive");
  // One letter short, so names must match in full and not just at the start.
  EXPECT_EQ(header_value_str(find_header(headers, "x-vellumo-slidin")), nullopt);
}

TEST(FindGpuByUuid, PicksTheFirstRowOfTheFirstSelectedIdentifier) {
  const std::vector<gpu::GpuTelemetry> rows = {
      {.uuid = "GPU-aaa", .name = "Tesla P100-PCIE-16GB"},
      {.uuid = "GPU-bbb", .name = "GeForce GTX 1650"},
      {.uuid = "GPU-bbb", .name = "duplicate"},
  };
  // The order of this list decides, not the order of the rows: GPU-bbb is chosen although GPU-aaa
  // is the first row. Of the two rows with that identifier, the earlier one is returned.
  const std::vector<string> second_first = {"GPU-bbb", "GPU-aaa"};
  const std::vector<string> upper_case = {"GPU-AAA"};
  const std::vector<string> none_selected;
  EXPECT_EQ(find_gpu_by_uuid(rows, second_first)->name, "GeForce GTX 1650");
  // Identifiers are compared with their letter case, unlike header names.
  EXPECT_EQ(find_gpu_by_uuid(rows, upper_case), nullopt);
  EXPECT_EQ(find_gpu_by_uuid(rows, none_selected), nullopt);
  EXPECT_EQ(find_gpu_by_uuid({}, second_first), nullopt);
}

TEST(ValidateModelId, AcceptsGgufNamesAndInklingIds) {
  struct Case {
    string text;
    bool valid;
  };
  // The length limit is 255 with the extension: 250 + 5 fits, 251 + 5 does not. The Inkling form
  // needs its final hyphen but nothing after it. Spaces are allowed inside a name but not at
  // either end.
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

}  // namespace
}  // namespace vellumo::core
