/*
 * Checks the strict JSON path in its three stages: `parse_strict` turns text into a document or an
 * error, `json_as` reads one value as an exact C++ type, and `read_record` builds a struct from an
 * object or a positional array. The tests are mostly tables whose results, good or bad, are turned
 * into strings, so one comparison covers both the value and the wording of the error. That wording
 * is therefore part of what is pinned here.
 */
#include "base/json_strict.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace vellumo {
namespace {

using nlohmann::json;

TEST(ParseStrict, AcceptsOneDocumentWithSurroundingWhiteSpace) {
  auto parsed = parse_strict(" \n{\"a\":[{\"k\":1},{\"k\":2}],\"b\":{\"k\":\"\xC3\xA9\"}}\t\r\n ");
  ASSERT_TRUE(parsed.has_value()) << parsed.error();
  EXPECT_EQ((*parsed)["a"][1]["k"], 2);  // the same key in sibling objects is no repeat
  EXPECT_EQ((*parsed)["b"]["k"], "\xC3\xA9");
}

TEST(ParseStrict, RefusesWhatALenientParserWouldAccept) {
  struct Case {
    std::string_view text;
    std::string_view error_contains;
  };
  const Case cases[] = {
      {R"({"mode":"local","mode":"external"})", R"(repeated key "mode")"},
      {R"({"outer":{"a":1,"b":2,"a":3}})", R"(repeated key "a")"},
      {R"([{"a":1},{"b":1,"b":1}])", R"(repeated key "b")"},
      {R"({"a":1,"\u0061":2})", R"(repeated key "a")"},
      {R"({"a":1} x)", "parse error"},
      {R"({"a":1}{})", "parse error"},
      {R"({"a":1} // note)", "parse error"},
      {"{\"a\":\"\xFF\"}", "parse error"},
      {"", "parse error"},
      {R"({"a":1,})", "parse error"},
      {R"({"size":1e400})", "number overflow"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto parsed = parse_strict(c.text);
    ASSERT_FALSE(parsed.has_value());
    EXPECT_NE(parsed.error().find(c.error_contains), std::string::npos) << parsed.error();
  }
}

TEST(ParseStrict, ErrorTextDoesNotRepeatTheInput) {
  // The raw \x01 is not allowed inside a JSON string. nlohmann's own message quotes the text last
  // read, which here would put the key's value into the error; the position must still be given.
  auto parsed = parse_strict("{\"apiKey\":\"sk-secret-token\x01\"}");
  ASSERT_FALSE(parsed.has_value());
  EXPECT_EQ(parsed.error().find("sk-secret"), std::string::npos) << parsed.error();
  EXPECT_NE(parsed.error().find("line 1"), std::string::npos) << parsed.error();
}

// Parses `text` and reads it as T; the value printed, or "error: <text>".
template <class T>
std::string read_as(std::string_view text) {
  auto value = parse_strict(text);
  if (!value) {
    // Worded unlike the "error: " results, so a mistake in a table's text cannot pass for a
    // refusal by `json_as`.
    return "bad test input: " + value.error();
  }
  auto read = json_as<T>(*value);
  if (!read) {
    return "error: " + read.error();
  }
  // A document is printed as JSON with `dump()`; the other types go through fmt, which prints a
  // bool as "true" and the double 5 as "5".
  if constexpr (std::is_same_v<T, json>) {
    return read->dump();
  } else {
    return fmt::format("{}", *read);
  }
}

TEST(JsonAs, ChecksExactTypeAndRange) {
  struct Case {
    // A pointer to an instance of `read_as` hides T, so one table can hold cases for different
    // types.
    std::string (*read)(std::string_view);
    std::string_view text;
    std::string_view expected;
  };
  // What counts is how the parser stored the number. 1.0 and 1e3 are stored as floating point and
  // refused as the wrong type, although their values are whole. 18446744073709551616 is 2^64, too
  // large for any 64-bit integer, so it is a double too and gets the "expected" message.
  // 9223372036854775808 is 2^63, which still fits an unsigned integer, so for `int64_t` it is "out
  // of range" instead.
  const Case cases[] = {
      {read_as<std::uint32_t>, "0", "0"},
      {read_as<std::uint32_t>, "4294967295", "4294967295"},
      {read_as<std::uint32_t>, "4294967296",
       "error: 4294967296 is out of range for an unsigned 32-bit integer"},
      {read_as<std::uint32_t>, "-1", "error: -1 is out of range for an unsigned 32-bit integer"},
      {read_as<std::uint32_t>, "1.5",
       "error: expected an unsigned 32-bit integer, found number 1.5"},
      {read_as<std::uint32_t>, "1.0",
       "error: expected an unsigned 32-bit integer, found number 1.0"},
      {read_as<std::uint32_t>, "1e3",
       "error: expected an unsigned 32-bit integer, found number 1000.0"},
      {read_as<std::uint32_t>, "\"5\"",
       "error: expected an unsigned 32-bit integer, found a string"},
      {read_as<std::uint32_t>, "true",
       "error: expected an unsigned 32-bit integer, found boolean true"},
      {read_as<std::uint32_t>, "null", "error: expected an unsigned 32-bit integer, found null"},
      {read_as<std::uint32_t>, "[1]", "error: expected an unsigned 32-bit integer, found an array"},
      {read_as<std::uint8_t>, "255", "255"},
      {read_as<std::uint8_t>, "256", "error: 256 is out of range for an unsigned 8-bit integer"},
      {read_as<std::uint16_t>, "65536",
       "error: 65536 is out of range for an unsigned 16-bit integer"},
      {read_as<std::uint64_t>, "18446744073709551615", "18446744073709551615"},
      {read_as<std::uint64_t>, "18446744073709551616",
       "error: expected an unsigned 64-bit integer, found number 1.8446744073709552e+19"},
      {read_as<std::int32_t>, "-2147483648", "-2147483648"},
      {read_as<std::int32_t>, "-2147483649",
       "error: -2147483649 is out of range for a signed 32-bit integer"},
      {read_as<std::int32_t>, "2147483648",
       "error: 2147483648 is out of range for a signed 32-bit integer"},
      {read_as<std::int64_t>, "-9223372036854775808", "-9223372036854775808"},
      {read_as<std::int64_t>, "9223372036854775808",
       "error: 9223372036854775808 is out of range for a signed 64-bit integer"},
      {read_as<bool>, "true", "true"},
      {read_as<bool>, "1", "error: expected a boolean, found number 1"},
      {read_as<bool>, "\"true\"", "error: expected a boolean, found a string"},
      {read_as<std::string>, "\"local\"", "local"},
      {read_as<std::string>, "5", "error: expected a string, found number 5"},
      {read_as<std::string>, "{}", "error: expected a string, found an object"},
      {read_as<double>, "5", "5"},
      {read_as<double>, "-0.25", "-0.25"},
      {read_as<double>, "\"1.5\"", "error: expected a number, found a string"},
      {read_as<double>, "false", "error: expected a number, found boolean false"},
      {read_as<json>, "[1,{\"a\":null}]", "[1,{\"a\":null}]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.read(c.text), c.expected);
  }
}

// A record with each kind of field, in its declared order.
struct Sample {
  std::string name;                      // required
  std::uint32_t context = 0;             // required
  std::uint32_t slots = 0;               // 1 when absent
  std::optional<std::string> projector;  // absent or null: none
  bool flash = false;                    // required
};

Result<Sample> decode_sample(const json& value) {
  return read_record(value, [](RecordReader& r) {
    // Each read names the key for the object form and the index for the array form; the indexes
    // must follow the order of `Sample`. Initializers in braces run from left to right, so fields
    // are read in that order. `field_or` takes its default, 1, only for an absent value and
    // refuses null, while `optional_field` takes null as none.
    return Sample{
        .name = r.field<std::string>("name", 0),
        .context = r.field<std::uint32_t>("context", 1),
        .slots = r.field_or<std::uint32_t>("slots", 2, 1),
        .projector = r.optional_field<std::string>("projector", 3),
        .flash = r.field<bool>("flash", 4),
    };
  });
}

std::string decode_text(std::string_view text) {
  // The text is expected to parse; only errors from decoding come back as "error: ".
  auto sample = parse_strict(text).value();
  auto decoded = decode_sample(sample);
  if (!decoded) {
    return "error: " + decoded.error();
  }
  // An absent projector prints as "none", so no case should use that word as a real projector
  // name.
  return fmt::format("{}|{}|{}|{}|{}", decoded->name, decoded->context, decoded->slots,
                     decoded->projector.value_or("none"), decoded->flash);
}

TEST(JsonAs, ReadsUnsignedValuesBuiltFromSignedCppIntegers) {
  // nlohmann keeps a C++ int as a signed number even when it is not negative.
  EXPECT_EQ(json_as<std::uint32_t>(nlohmann::json(0)).value(), 0u);
  EXPECT_EQ(json_as<std::uint32_t>(nlohmann::json(7)).value(), 7u);
  // A signed number is accepted for its value, not its storage: -1 and 256 are still refused
  // because they do not fit the target type.
  EXPECT_FALSE(json_as<std::uint32_t>(nlohmann::json(-1)));
  EXPECT_FALSE(json_as<std::uint8_t>(nlohmann::json(256)));
}

TEST(ReadRecord, ReadsTheObjectAndTheArrayForm) {
  struct Case {
    std::string_view text;
    std::string_view expected;
  };
  // Key order is free, and unknown keys are ignored, "Name" among them because names are
  // case-sensitive. Null in a required field counts as missing. ["m",4096] lacks indexes 2 to 4:
  // slots falls back to 1, projector to none, and so flash is the field reported. With
  // {"name":5,"flash":true} the context is missing as well, but the earlier error on "name" is the
  // one given.
  const Case cases[] = {
      {R"({"name":"m","context":4096,"slots":2,"projector":"p","flash":true})", "m|4096|2|p|true"},
      {R"({"flash":false,"projector":"p","name":"m","context":4096,"slots":2})",
       "m|4096|2|p|false"},
      {R"({"name":"m","context":1,"flash":true,"extra":[1,2],"Name":5})", "m|1|1|none|true"},
      {R"({"name":"m","context":1,"projector":null,"flash":true})", "m|1|1|none|true"},
      {R"(["m",4096,2,"p",true])", "m|4096|2|p|true"},
      {R"(["m",4096,3,null,false])", "m|4096|3|none|false"},
      {R"({"context":1,"flash":true})", R"(error: missing field "name")"},
      {R"({"name":null,"context":1,"flash":true})", R"(error: missing field "name")"},
      {R"({"name":"m","context":-1,"flash":true})",
       R"(error: field "context": -1 is out of range for an unsigned 32-bit integer)"},
      {R"({"name":"m","context":1,"slots":null,"flash":true})",
       R"(error: field "slots": expected an unsigned 32-bit integer, found null)"},
      {R"({"name":"m","context":1,"projector":7,"flash":true})",
       R"(error: field "projector": expected a string, found number 7)"},
      {R"({"name":5,"flash":true})", R"(error: field "name": expected a string, found number 5)"},
      {R"(["m",4096])", R"(error: missing field "flash")"},
      {R"(["m",4096,2,"p",true,"more"])", "error: expected at most 5 values, found 6"},
      {R"("m")", "error: expected a JSON object or array, found a string"},
      {R"(null)", "error: expected a JSON object or array, found null"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(decode_text(c.text), c.expected);
  }
}

TEST(ReadRecord, ReadsNestedRecordsThroughRawFields) {
  auto value = parse_strict(R"({"inner":["m",8,1,null,true],"count":2})").value();
  // Reading "inner" as `json` hands the value over undecoded, so a second `read_record` can decode
  // it by itself. The outer record is in object form and the inner one in array form, where index
  // 1 holds the context, 8.
  auto outer = read_record(value, [](RecordReader& r) {
    return std::pair{r.field<json>("inner", 0), r.field<std::int64_t>("count", 1)};
  });
  ASSERT_TRUE(outer.has_value()) << outer.error();
  auto inner = decode_sample(outer->first);
  ASSERT_TRUE(inner.has_value()) << inner.error();
  EXPECT_EQ(inner->context, 8u);
  EXPECT_EQ(outer->second, 2);
}

}  // namespace
}  // namespace vellumo
