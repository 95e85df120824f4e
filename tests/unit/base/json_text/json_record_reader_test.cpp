// The record reader: its messages, their positions and the place of a failure inside a field.
#include "base/json_text/json_record_reader.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vellumo {
namespace {

// The enumerator values are used as positions in the table of names below, so the two must keep
// the same order and length.
enum class Colour { red, green };

// Colour::red is 0 and Colour::green is 1, so the text "green" at index 1 reads as Colour::green.
// The same order shows in the refusal of "blue": expected one of `red`, `green`.
constexpr std::array<std::string_view, 2> kColourNames = {"red", "green"};
// The tag argument carries only the type. Because Colour is its template argument,
// argument-dependent lookup also searches this unnamed namespace, which is how a template in
// another header can find the overload. The span views static storage, so it stays valid after the
// return.
std::span<const std::string_view> json_variant_names(std::type_identity<Colour>) {
  return kColourNames;
}

struct Item {
  std::string key;
  std::optional<std::string> note;
};

// The table and the shape are static because a reference to the shape leaves the function.
const RecordShape<Item>& json_record_shape(std::type_identity<Item>) {
  // An item without `key` is refused, while `note` may be left out or be null.
  static constexpr std::array fields = {required_field<&Item::key>("key"),
                                        field_may_be_absent<&Item::note>("note")};
  static constexpr RecordShape<Item> shape{.name = "Item", .fields = fields};
  return shape;
}

// The two integer widths matter: the messages name them as u64 and u32, and 4294967296 (2 to the
// 32nd) fits `count` but not `small`.
struct Sample {
  std::string name;
  std::uint64_t count = 0;
  std::uint32_t small = 0;
  bool flag = false;
  std::vector<Item> items;
  Colour colour = Colour::red;
};

const RecordShape<Sample>& json_record_shape(std::type_identity<Sample>) {
  // The order of this table is also the order of the array form: ["n",7,3] fills name, count and
  // small. A new field belongs at the end unless the array cases change too, and it changes the "6
  // elements" in the message for a short array.
  static constexpr std::array fields = {
      required_field<&Sample::name>("name"),        required_field<&Sample::count>("count"),
      field_may_be_absent<&Sample::small>("small"), field_may_be_absent<&Sample::flag>("flag"),
      field_may_be_absent<&Sample::items>("items"), field_may_be_absent<&Sample::colour>("colour")};
  static constexpr RecordShape<Sample> shape{.name = "Sample", .fields = fields};
  return shape;
}

// This record takes the two options that differ from the shapes above: it refuses unknown keys and
// can't be read from an array.
struct Strict {
  bool enabled = false;
};

const RecordShape<Strict>& json_record_shape(std::type_identity<Strict>) {
  static constexpr std::array fields = {field_may_be_absent<&Strict::enabled>("enabled")};
  static constexpr RecordShape<Strict> shape{
      .name = "Strict", .fields = fields, .refuses_unknown_keys = true, .has_array_form = false};
  return shape;
}

// The place is the path to the value that failed, such as items[0].key, and is empty when the
// record itself is at fault. The message carries the line and column as well.
struct FailureCase {
  std::string text;
  JsonTextFault fault;
  std::string place;
  std::string message;
};

// The two faults separate JSON that doesn't fit the record from text that is not JSON. Missing,
// duplicate and mistyped fields are data; a bad escape or a trailing comma is syntax.
constexpr auto data = JsonTextFault::data;
constexpr auto syntax = JsonTextFault::syntax;

// The first fault met decides the result. 200 opening brackets are neither closed nor within the
// depth limit, yet the second one already fails as the `name` of the array form, so the fault is
// data at [0]. Under the unknown key `x` the same brackets are parsed just to be skipped: they
// start at column 27, and column 153 is the 127th of them, the 128th level counting the outer
// object.
TEST(JsonRecordReader, RefusesWithTheMessagePositionAndPlace) {
  const std::vector<FailureCase> cases = {
      {R"({"name":"n"})", data, "", "missing field `count` at line 1 column 12"},
      {R"({"count":1})", data, "", "missing field `name` at line 1 column 11"},
      {R"({"name":"n","name":"n","count":1})", data, "",
       "duplicate field `name` at line 1 column 18"},
      {R"({"x":1,"x":1,"name":"n","count":1})", data, "",
       "duplicate field `x` at line 1 column 10"},
      {R"({"name":"n","count":-1})", data, "count",
       "invalid value: integer `-1`, expected u64 at line 1 column 22"},
      {R"({"name":"n","count":"3"})", data, "count",
       "invalid type: string \"3\", expected u64 at line 1 column 23"},
      {R"({"name":"n","count":1.5})", data, "count",
       "invalid type: floating point `1.5`, expected u64 at line 1 column 23"},
      {R"({"name":"n","count":1e3})", data, "count",
       "invalid type: floating point `1000.0`, expected u64 at line 1 column 23"},
      {R"({"name":"n","count":18446744073709551616})", data, "count",
       "invalid type: floating point `1.8446744073709552e19`, expected u64 at line 1 column 40"},
      {R"({"name":"n","count":1,"small":4294967296})", data, "small",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 40"},
      {R"({"name":"n","count":1,"flag":null})", data, "flag",
       "invalid type: null, expected a boolean at line 1 column 33"},
      {R"({"name":5,"count":1})", data, "name",
       "invalid type: integer `5`, expected a string at line 1 column 9"},
      {R"({"name":"n","count":1,"items":{}})", data, "items",
       "invalid type: map, expected a sequence at line 1 column 30"},
      {R"({"name":"n","count":1,"items":[{"key":1}]})", data, "items[0].key",
       "invalid type: integer `1`, expected a string at line 1 column 39"},
      {R"({"name":"n","count":1,"items":[{}]})", data, "items[0]",
       "missing field `key` at line 1 column 33"},
      {R"({"name":"n","count":1,"items":[true]})", data, "items[0]",
       "invalid type: boolean `true`, expected struct Item at line 1 column 35"},
      {R"({"name":"n","count":1,"colour":"blue"})", data, "colour",
       "unknown variant `blue`, expected one of `red`, `green` at line 1 column 37"},
      {R"("x")", data, "", "invalid type: string \"x\", expected struct Sample at line 1 column 3"},
      {R"(["n"])", data, "",
       "invalid length 1, expected struct Sample with 6 elements at line 1 column 5"},
      {R"({"name":"n","count":1} x)", syntax, "", "trailing characters at line 1 column 24"},
      {R"({"name":"n","count":1)", syntax, "", "EOF while parsing an object at line 1 column 21"},
      {R"({"name":"n","count":)", syntax, "count", "EOF while parsing a value at line 1 column 20"},
      {R"({"name":"n",})", syntax, "", "trailing comma at line 1 column 13"},
      {R"({"name" "n"})", syntax, "", "expected `:` at line 1 column 9"},
      {R"({"name":"n" "count":1})", syntax, "", "expected `,` or `}` at line 1 column 13"},
      {R"({name:1})", syntax, "", "key must be a string at line 1 column 2"},
      {"{\"name\":\"a\nb\"}", syntax, "name",
       "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
      {"{\"name\":\"\xff\",\"count\":1}", syntax, "name",
       "invalid unicode code point at line 1 column 11"},
      {R"({"name":"\q"})", syntax, "name", "invalid escape at line 1 column 11"},
      {R"({"name":"n","count":01})", syntax, "count", "invalid number at line 1 column 22"},
      {R"({"name":"n","count":1,"other":tru})", syntax, "other",
       "expected ident at line 1 column 34"},
      {R"({"name":"n","count":1,"other":[1,]})", syntax, "other",
       "trailing comma at line 1 column 34"},
      {"\n\n  {\"name\":\"n\"}", data, "", "missing field `count` at line 3 column 14"},
      {std::string(200, '['), data, "[0]",
       "invalid type: sequence, expected a string at line 1 column 1"},
      {R"({"name":"n","count":1,"x":)" + std::string(200, '[') + std::string(200, ']') + "}",
       syntax, "x", "recursion limit exceeded at line 1 column 153"},
      {"", syntax, "", "EOF while parsing a value at line 1 column 0"},
  };
  for (const FailureCase& c : cases) {
    const auto read = read_json_record<Sample>(c.text);
    // A read that succeeds has no error to compare, so the test stops here; the expectations below
    // let the remaining cases run.
    ASSERT_FALSE(read) << c.text;
    EXPECT_EQ(read.error().fault, c.fault) << c.text;
    EXPECT_EQ(read.error().place, c.place) << c.text;
    EXPECT_EQ(read.error().message, c.message) << c.text;
  }
}

TEST(JsonRecordReader, ReadsBothFormsAndSkipsUnknownKeys) {
  const auto object = read_json_record<Sample>(
      R"( {"other":{"deep":[1,{"a":null}]},"count":18446744073709551615,"name":"\u00e9\ud83d\ude00",
          "items":[{"key":"k","note":null},{"key":"j","note":"x"}],"colour":"green","flag":true} )");
  ASSERT_TRUE(object) << object.error().message;
  EXPECT_EQ(object->name, "\xc3\xa9\xf0\x9f\x98\x80");
  EXPECT_EQ(object->count, 18446744073709551615u);
  EXPECT_TRUE(object->flag);
  EXPECT_EQ(object->colour, Colour::green);
  ASSERT_EQ(object->items.size(), 2u);
  // A null reads as an empty optional, not as an empty string.
  EXPECT_EQ(object->items[0].note, std::nullopt);
  EXPECT_EQ(object->items[1].note, "x");

  // Three elements are enough because the fields after `count` may be absent; ["n"] fails above
  // because `count` is required.
  const auto array = read_json_record<Sample>(R"(["n",7,3])");
  ASSERT_TRUE(array) << array.error().message;
  EXPECT_EQ(array->count, 7u);
  EXPECT_EQ(array->small, 3u);
  // All six fields are filled by "red", so the seventh element, at column 25, is what gets
  // refused.
  EXPECT_EQ(read_json_record<Sample>(R"(["n",7,3,false,[],"red",1])").error().message,
            "trailing characters at line 1 column 25");
}

// The unknown key is refused at its closing quote, column 22, before its value is read. The array
// is refused before its bracket is consumed, which gives column 0.
TEST(JsonRecordReader, ARecordRefusingUnknownKeysNamesItsFields) {
  EXPECT_EQ(read_json_record<Strict>(R"({"enabled":true,"mode":1})").error().message,
            "unknown field `mode`, expected `enabled` at line 1 column 22");
  EXPECT_EQ(read_json_record<Strict>("[true]").error().message,
            "invalid type: sequence, expected struct Strict at line 1 column 0");
  EXPECT_TRUE(read_json_record<Strict>(R"({"enabled":true})")->enabled);
}

TEST(JsonTextFloating, WritesTheShortestDigitsInTheLayoutOfTheMessages) {
  // Plain digits are used from 0.0001 up to 1e15, with ".0" added to whole numbers; 1e16 and
  // 1.5e-7 take an exponent, written without a plus sign. Negative zero keeps its sign.
  const std::vector<std::pair<double, std::string>> cases = {
      {1.5, "1.5"},   {-0.0, "-0.0"},       {100000.0, "100000.0"},
      {1e16, "1e16"}, {1.5e-7, "1.5e-7"},   {0.0001, "0.0001"},
      {1e20, "1e20"}, {123.456, "123.456"}, {1e15, "1000000000000000.0"}};
  for (const auto& [value, text] : cases) {
    EXPECT_EQ(json_text_floating(value), "floating point `" + text + "`") << value;
  }
}

}  // namespace
}  // namespace vellumo
