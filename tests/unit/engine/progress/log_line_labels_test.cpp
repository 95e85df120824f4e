// Numbers behind labels in engine log lines: white space, runs, separators and overflow.
#include "engine/progress/log_line_labels.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>

namespace vellumo::engine {
namespace {

// Checks the number readers for log lines with small tables of line, label and expected value,
// where an empty optional means that no number may be returned. Reading starts right behind the
// first match of the label.
struct UnsignedCase {
  const char* line;
  const char* label;
  std::optional<std::uint64_t> value;
};

TEST(LogLineLabels, UnsignedAfterLabel) {
  // No-break space, em space and tab are skipped before the digits, and an empty label reads from
  // the start of the line. The largest 64-bit value is read; one more gives nothing instead of
  // wrapping to 0.
  const UnsignedCase cases[] = {
      {"| task 81 | x", "| task ", 81},
      {"| task 7 | task 8", "| task ", 7},
      {"n =\u00a0\u2003\t42x", "n =", 42},
      {"12 apples", "", 12},
      {"| task -1 |", "| task ", std::nullopt},
      {"| task |", "| task ", std::nullopt},
      {"no label here", "| task ", std::nullopt},
      {"n = 18446744073709551615", "n =", std::numeric_limits<std::uint64_t>::max()},
      {"n = 18446744073709551616", "n =", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(unsigned_after_label(c.line, c.label), c.value) << c.line;
  }
}

struct DecimalCase {
  const char* line;
  const char* label;
  std::optional<double> value;
};

TEST(LogLineLabels, DecimalAfterLabel) {
  // Digits and points are taken as one run, so "1.2.3" is refused as a whole and not read as 1.2.
  const DecimalCase cases[] = {
      {"t = 1.6 s", "t =", 1.6},         {"t =\u00a012", "t =", 12.0},
      {"0.50000 (10 accepted", "", 0.5}, {"t = 1.2.3", "t =", std::nullopt},
      {"t = .", "t =", std::nullopt},    {"t = -1.0", "t =", std::nullopt},
      {"t = s", "t =", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decimal_after_label(c.line, c.label), c.value) << c.line;
  }
}

TEST(LogLineLabels, CountsWithThousandsSeparators) {
  EXPECT_EQ(paren_count_after_label("prefill 9.5 tok/s (2,048 tok)", "prefill "), 2048u);
  // Parentheses before the label are passed over, so the answer is 30 and not 1.
  EXPECT_EQ(paren_count_after_label("(1) prefill 9.5 (30)", "prefill "), 30u);
  // The digits must follow the parenthesis directly, whereas output_count accepts white space
  // before its number.
  EXPECT_EQ(paren_count_after_label("prefill 9.5 ( 2048)", "prefill "), std::nullopt);
  EXPECT_EQ(paren_count_after_label("prefill 9.5 (,)", "prefill "), std::nullopt);
  EXPECT_EQ(paren_count_after_label("prefill 9.5 tok/s", "prefill "), std::nullopt);
  EXPECT_EQ(output_count("done | output \u00a0 1,200 tokens"), 1200u);
  EXPECT_EQ(output_count("done | output tokens"), std::nullopt);
  EXPECT_EQ(output_count("done | no count"), std::nullopt);
}

TEST(LogLineLabels, TruncationSaturates) {
  EXPECT_EQ(truncate_saturating(1600.9), 1600u);
  // 1e30 does not fit in 64 bits, and a plain cast of it would be undefined behavior.
  EXPECT_EQ(truncate_saturating(1e30), std::numeric_limits<std::uint64_t>::max());
}

}  // namespace
}  // namespace vellumo::engine
