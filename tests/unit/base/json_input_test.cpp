// Both readers of outside JSON, the plain one and the strict one, bound the nesting and refuse
// a NUL byte the same way.
#include "base/json_input.h"

#include <cstddef>
#include <ostream>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "base/json_strict.h"

namespace vellumo {
namespace {

using namespace std::string_literals;

// `depth` arrays, each the only element of the one around it: "[[[]]]" for 3.
std::string nested_arrays(std::size_t depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

// `depth` objects, each the value of "a" in the one around it.
std::string nested_objects(std::size_t depth) {
  std::string text;
  // Opens `depth - 1` objects around the innermost "{}": depth 3 gives {"a":{"a":{}}}. The depth
  // must be at least 1, since `depth - 1` is unsigned and would wrap.
  for (std::size_t level = 1; level < depth; ++level) {
    text += R"({"a":)";
  }
  return text + "{}" + std::string(depth - 1, '}');
}

// Arrays and objects taking turns, `depth` levels: [{"a":[{"a":...}]}].
std::string alternating(std::size_t depth) {
  std::string open;
  std::string close;
  for (std::size_t level = 0; level < depth; ++level) {
    const bool array = level % 2 == 0;
    // The innermost object has no value to hold, so it opens with a bare "{". Depth 3 gives
    // [{"a":[]}], and depth 512 ends in "{}" because its last level, 511, is odd.
    const bool innermost = level + 1 == depth;
    open += array ? "[" : (innermost ? "{" : R"({"a":)");
    close.insert(0, array ? "]" : "}");
  }
  return open + close;
}

struct Reader {
  const char* name;
  Result<nlohmann::json> (*parse)(std::string_view);
};

// GoogleTest finds this by argument-dependent lookup and prints the name in place of the struct's
// raw bytes.
void PrintTo(const Reader& reader, std::ostream* os) { *os << reader.name; }

class OutsideJsonReader : public ::testing::TestWithParam<Reader> {
 protected:
  Result<nlohmann::json> parse(std::string_view text) const { return GetParam().parse(text); }
};

TEST_P(OutsideJsonReader, AcceptsNestingOf512Levels) {
  // The depths and messages in these tests are written out as numbers, so a changed limit fails
  // here first.
  ASSERT_EQ(kMaxJsonDepth, 512u);
  for (const std::string& text : {nested_arrays(512), nested_objects(512), alternating(512)}) {
    SCOPED_TRACE(text.substr(0, 16));
    const auto parsed = parse(text);
    ASSERT_TRUE(parsed) << parsed.error();
    // Holds because the inputs have no white space and at most one key per object, which leaves
    // `dump()` nothing to reformat or reorder.
    EXPECT_EQ(parsed->dump(), text);
  }
}

TEST_P(OutsideJsonReader, RefusesNestingDeeperThan512Levels) {
  // 513 is the smallest depth refused. The last text, 30,001 levels with its outer object, must
  // give the same message as one level too many.
  for (const std::string& text : {nested_arrays(513), nested_objects(513), alternating(513),
                                  "{\"messages\":" + nested_arrays(30'000) + "}"}) {
    SCOPED_TRACE(text.substr(0, 16));
    const auto parsed = parse(text);
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error(), "nesting deeper than 512 levels");
  }
}

TEST_P(OutsideJsonReader, CountsOnlyTheLevelsStillOpen) {
  // Two siblings 511 deep inside one array: 512 levels at most, however many were opened.
  const std::string text = "[" + nested_arrays(511) + "," + nested_objects(511) + "]";
  // 1 + 511 + 511 = 1023 containers are opened in all, so a count that did not go down at each
  // close would refuse this text.
  const auto parsed = parse(text);
  ASSERT_TRUE(parsed) << parsed.error();
  EXPECT_EQ(parsed->size(), 2u);
}

TEST_P(OutsideJsonReader, RefusesANulByteWhereverItIs) {
  struct Case {
    std::string text;
    std::string_view error;
  };
  // The `s` suffix keeps the bytes after the NUL, which a conversion from a plain literal would
  // cut off. nlohmann's lexer takes a NUL for the end of input, so {"a":1} followed by one would
  // otherwise pass as a complete document. That object is 7 bytes long, hence offset 7.
  const Case cases[] = {
      {"1\0x"s, "NUL byte at offset 1"},
      {"{\"a\":1}\0,\"a\":2}"s, "NUL byte at offset 7"},
      {"{\"a\":1}\0"s, "NUL byte at offset 7"},
      {"\"a\0b\""s, "NUL byte at offset 2"},
      {"\0"s, "NUL byte at offset 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    const auto parsed = parse(c.text);
    ASSERT_FALSE(parsed) << parsed->dump();
    EXPECT_EQ(parsed.error(), c.error);
  }
}

INSTANTIATE_TEST_SUITE_P(Readers, OutsideJsonReader,
                         ::testing::Values(Reader{"ParseJsonInput", parse_json_input},
                                           Reader{"ParseStrict", parse_strict}),
                         [](const auto& test) { return std::string(test.param.name); });

TEST(ParseJsonInput, GivesTheParsersOwnMessage) {
  // The "x" is the ninth character: seven for the object, one for the space.
  const auto parsed = parse_json_input(R"({"a":1} x)");
  ASSERT_FALSE(parsed);
  EXPECT_TRUE(parsed.error().starts_with(
      "[json.exception.parse_error.101] parse error at line 1, column 9: syntax error"))
      << parsed.error();
}

TEST(ParseJsonInput, KeepsTheLastValueOfARepeatedKey) {
  // Here the two readers differ: `parse_strict` refuses a repeated key.
  const auto parsed = parse_json_input(R"({"a":1,"a":2})");
  ASSERT_TRUE(parsed) << parsed.error();
  EXPECT_EQ(*parsed, nlohmann::json({{"a", 2}}));
}

}  // namespace
}  // namespace vellumo
