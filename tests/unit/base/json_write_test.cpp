/*
 * Checks the JSON text that to_compact and to_pretty make from nlohmann values. Sorted and
 * insertion-ordered objects go through the same two functions, so the cases cover key order,
 * layout, numbers and text for both kinds. Numbers that JSON can't express and bytes that are not
 * UTF-8 must still give valid output. The last test holds the compact form with a reserved
 * capacity to the same text as without one.
 */
#include "base/json_write.h"

#include <limits>
#include <string>

#include <gtest/gtest.h>

namespace vellumo {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// The byte values decide: B is 0x42, a is 0x61, b is 0x62 and é starts with 0xC3. A locale-aware
// or case-blind order would put B elsewhere.
TEST(JsonWrite, GenericMapsSortKeysByByte) {
  json value;
  value["b"] = 1;
  value["\xC3\xA9"] = 2;  // é sorts after every ASCII key
  value["a"] = json::array({true, nullptr});
  value["B"] = json::object();
  EXPECT_EQ(to_compact(value), "{\"B\":{},\"a\":[true,null],\"b\":1,\"\xC3\xA9\":2}");
}

// ordered_json keeps insertion order, so `mode` stays ahead of `baseUrl`; sorting would swap them.
TEST(JsonWrite, RecordsKeepTheirDeclaredOrder) {
  ordered_json route;
  route["mode"] = "local";
  route["baseUrl"] = "http://127.0.0.1:11436/v1";
  route["runtimeSelectionVersion"] = 1;
  EXPECT_EQ(
      to_compact(route),
      R"({"mode":"local","baseUrl":"http://127.0.0.1:11436/v1","runtimeSelectionVersion":1})");
  EXPECT_EQ(to_pretty(route),
            "{\n"
            "  \"mode\": \"local\",\n"
            "  \"baseUrl\": \"http://127.0.0.1:11436/v1\",\n"
            "  \"runtimeSelectionVersion\": 1\n"
            "}");
}

TEST(JsonWrite, PrettyNestsWithTwoSpacesAndNoFinalLineBreak) {
  // A braced list whose elements are all pairs starting with a string becomes an object, while {1,
  // 2} becomes an array. Empty containers stay on one line, and the keys come out sorted.
  json value = {{"list", {1, 2}}, {"empty", json::object()}, {"none", json::array()}};
  EXPECT_EQ(to_pretty(value),
            "{\n"
            "  \"empty\": {},\n"
            "  \"list\": [\n"
            "    1,\n"
            "    2\n"
            "  ],\n"
            "  \"none\": []\n"
            "}");
}

TEST(JsonWrite, NonFiniteNumbersAreNull) {
  const double values[] = {std::numeric_limits<double>::quiet_NaN(),
                           std::numeric_limits<double>::infinity(),
                           -std::numeric_limits<double>::infinity()};
  for (double v : values) {
    SCOPED_TRACE(v);
    EXPECT_EQ(to_compact(json{{"rate", v}}), R"({"rate":null})");
    EXPECT_EQ(to_compact(ordered_json{{"rate", v}}), R"({"rate":null})");
    EXPECT_EQ(to_pretty(json::array({v})), "[\n  null\n]");
  }
  // A finite number must pass through unchanged.
  EXPECT_EQ(to_compact(json(12.5)), "12.5");
}

TEST(JsonWrite, TextIsUtf8WithInvalidBytesReplaced) {
  struct Case {
    std::string in;
    std::string out;
  };
  // nlohmann's dump() throws on ill-formed UTF-8 by default, so the replacement has to be asked
  // for. The two bytes of the cut character give one U+FFFD, not two. Valid non-ASCII text is not
  // escaped.
  const Case cases[] = {
      {"\xE0\xB8\xA0\xE0\xB8\xB2\xE0\xB8\xA9\xE0\xB8\xB2",
       "\"\xE0\xB8\xA0\xE0\xB8\xB2\xE0\xB8\xA9\xE0\xB8\xB2\""},
      {"a\xFFz", "\"a\xEF\xBF\xBDz\""},
      {"cut \xE2\x82", "\"cut \xEF\xBF\xBD\""},
      {"line\nbreak\t\x01", R"("line\nbreak\t\u0001")"},
      {"quote\"back\\slash", R"("quote\"back\\slash")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(to_compact(json(c.in)), c.out);
    EXPECT_EQ(to_pretty(ordered_json(c.in)), c.out);
  }
  // Keys need the same replacement as values.
  EXPECT_EQ(to_compact(json{{"k\xFF", 1}}), "{\"k\xEF\xBF\xBD\":1}");
}

TEST(JsonWrite, CompactIntoAReservedBufferIsTheSameText) {
  // The infinity makes this call also go through the replacement by null.
  const json value = {{"messages", json::array({{{"content", std::string(5000, 'x')}}})},
                      {"rate", std::numeric_limits<double>::infinity()}};
  constexpr std::size_t kCapacity = 1 << 20;
  const std::string text = to_compact(value, kCapacity);
  EXPECT_EQ(text, to_compact(value));
  // The text is a little over 5000 bytes and the capacity asked for is 1048576, so this fails if
  // the text is copied into a string of its own size on the way out.
  EXPECT_GE(text.capacity(), kCapacity);
}

}  // namespace
}  // namespace vellumo
