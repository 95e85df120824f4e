/*
 * Checks the exact text that a chain of `JsonObjectText` calls gives at `finish`. String values
 * are compared with `to_compact` on an equal one-member document, so both writers must treat
 * quotes, control characters and broken UTF-8 alike.
 */
#include "base/json_object_text.h"

#include <cstdint>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/json_write.h"

namespace vellumo {
namespace {

// Every kind of string value comes out as the document writer writes it.
TEST(JsonObjectText, TextValuesAreWrittenAsTheDocumentWriterWritesThem) {
  const std::string values[] = {
      "",
      "http://127.0.0.1:11436/v1",
      "say \"hi\"",
      "C:\\models\\a.gguf",
      "line\nbreak\ttab\x01",
      "caf\xC3\xA9 \xE2\x9C\x93",
      "bad \xFF byte",
      "cut \xE2\x9C",
  };
  for (const std::string& value : values) {
    nlohmann::json document;
    document["v"] = value;
    EXPECT_EQ(JsonObjectText().text("v", value).finish(), to_compact(document)) << value;
  }
}

TEST(JsonObjectText, MembersComeOutInTheOrderGiven) {
  const std::optional<std::uint32_t> absent;
  const std::optional<std::uint64_t> present = 18'446'744'073'709'551'615u;
  // Compared with literal text because a default nlohmann document sorts its keys and would lose
  // the order. "e" is the largest 64-bit value, which a detour through double would round.
  EXPECT_EQ(JsonObjectText()
                .number("b", 7)
                .flag("a", true)
                .flag("c", false)
                .number_or_null("d", absent)
                .number_or_null("e", present)
                .text("f", "x")
                .finish(),
            R"({"b":7,"a":true,"c":false,"d":null,"e":18446744073709551615,"f":"x"})");
  EXPECT_EQ(JsonObjectText().finish(), "{}");
}

}  // namespace
}  // namespace vellumo
