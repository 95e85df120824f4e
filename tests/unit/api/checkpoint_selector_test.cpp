// The body of the context checkpoint route and the form of a checkpoint receipt.
#include "api/routes/context_checkpoint_route.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace vellumo::api {
namespace {

// Passes request bodies to read_checkpoint_selector and receipt texts to is_checkpoint_receipt,
// without a server. The two are tested apart because they share the work: the reader takes any
// string as a receipt, and only the second function judges its form. Bodies run as one named test
// each, receipt texts in a loop.
constexpr char kReceipt[] = "0123456789abcdef0123456789abcdef";

struct SelectorCase {
  const char* name;
  std::string body;
  bool valid;
  // In a valid row nullopt means that no checkpoint is named; in an invalid row the field is not
  // looked at.
  std::optional<std::string> receipt;  // when valid
};

// GoogleTest finds this by argument type, so it must stay in the namespace of SelectorCase.
// Printing the name alone keeps bodies with invalid UTF-8 out of the test output.
void PrintTo(const SelectorCase& c, std::ostream* os) { *os << c.name; }

// A body passes only as one JSON object that is empty or has the single key "receipt" with null or
// a string. RepeatedReceipt is refused although both values agree, so the reader must notice each
// key as it comes; a finished map would hold just one. TrailingText and SecondObject begin with a
// good object and still fail, because the whole body has to be used up.
const SelectorCase kSelectorCases[] = {
    {"EmptyObjectAsksForTheList", "{}", true, std::nullopt},
    {"NullReceiptAsksForTheList", R"({"receipt":null})", true, std::nullopt},
    {"WhiteSpaceAroundTheObject", " \n\t{ \"receipt\" : null }\r\n ", true, std::nullopt},
    {"ReceiptNamesOneCheckpoint", std::string(R"({"receipt":")") + kReceipt + "\"}", true,
     kReceipt},
    // The form of a receipt is the route's check, after the managed runtime's.
    {"ReceiptOfAnyFormIsRead", R"({"receipt":"NOT-HEX"})", true, "NOT-HEX"},
    {"EmptyBody", "", false, std::nullopt},
    {"WhiteSpaceOnly", "  \n", false, std::nullopt},
    {"NumberReceipt", R"({"receipt":5})", false, std::nullopt},
    {"BooleanReceipt", R"({"receipt":true})", false, std::nullopt},
    {"ObjectReceipt", R"({"receipt":{}})", false, std::nullopt},
    {"ArrayReceipt", R"({"receipt":["a"]})", false, std::nullopt},
    {"ExtraKey", std::string(R"({"receipt":")") + kReceipt + R"(","x":1})", false, std::nullopt},
    {"OtherKeyOnly", R"({"x":1})", false, std::nullopt},
    {"RepeatedReceipt", R"({"receipt":null,"receipt":null})", false, std::nullopt},
    {"TrailingText", R"({} x)", false, std::nullopt},
    {"SecondObject", R"({}{})", false, std::nullopt},
    {"ArrayBody", R"([])", false, std::nullopt},
    {"NullBody", "null", false, std::nullopt},
    {"StringBody", std::string("\"") + kReceipt + "\"", false, std::nullopt},
    {"InvalidUtf8", "{\"receipt\":\"\xff\"}", false, std::nullopt},
    {"UnclosedObject", "{", false, std::nullopt},
};

class CheckpointSelectorTest : public ::testing::TestWithParam<SelectorCase> {};

TEST_P(CheckpointSelectorTest, ReadsOnlyTheOneOptionalReceipt) {
  const SelectorCase& c = GetParam();
  const auto selector = read_checkpoint_selector(c.body);
  // Stops here on a mismatch; the receipt is compared only when the reader returned a selector.
  ASSERT_EQ(selector.has_value(), c.valid);
  if (selector) {
    EXPECT_EQ(selector->receipt, c.receipt);
  }
}

INSTANTIATE_TEST_SUITE_P(Bodies, CheckpointSelectorTest, ::testing::ValuesIn(kSelectorCases),
                         [](const auto& test_param) {
                           // GoogleTest allows only letters, digits and underscores in these
                           // names, and each must be unique.
                           return std::string(test_param.param.name);
                         });

TEST(CheckpointReceiptTest, IsThirtyTwoLowerCaseHexDigits) {
  const std::string receipt = kReceipt;
  struct Case {
    std::string text;
    bool valid;
  };
  // Most bad rows keep the length at 32, so the characters alone decide. "/" comes just before "0"
  // and "g" just after "f" in ASCII, which tests the edges of both ranges. The zero byte at index
  // 16 would cut the text short for a check that works on C strings. The rows with 31 and 33
  // characters test the length itself.
  const Case cases[] = {
      {receipt, true},
      {std::string(32, 'f'), true},
      {"0123456789ABCDEF0123456789ABCDEF", false},
      {std::string(receipt).replace(15, 1, "F"), false},
      {receipt.substr(1), false},
      {receipt + "0", false},
      {"", false},
      {"g" + receipt.substr(1), false},
      {" " + receipt.substr(1), false},
      {std::string(receipt).replace(31, 1, "/"), false},
      {std::string(receipt).replace(16, 1, std::string(1, '\0')), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(is_checkpoint_receipt(c.text), c.valid);
  }
}

}  // namespace
}  // namespace vellumo::api
