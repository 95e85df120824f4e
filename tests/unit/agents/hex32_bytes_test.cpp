// 64-digit hexadecimal values.
#include "agents/hex32_bytes.h"

#include <gtest/gtest.h>

#include <string>

namespace vellumo::agents {
namespace {

// Starts with 00, ff, 10 and a0, so that swapped halves show: 10 read low half first would give
// 0x01.
const std::string kLower = "00ff10a0b1c2d3e4f5060708090a0b0c0d0e0f101112131415161718191a1b1c";

TEST(ParseHex32, DecodesPairsHighHalfFirst) {
  const auto bytes = parse_hex32(kLower);
  ASSERT_TRUE(bytes);
  EXPECT_EQ((*bytes)[0], 0x00);
  EXPECT_EQ((*bytes)[1], 0xff);
  EXPECT_EQ((*bytes)[2], 0x10);
  EXPECT_EQ((*bytes)[3], 0xa0);
  EXPECT_EQ((*bytes)[31], 0x1c);
  EXPECT_EQ(parse_hex32_any_case(kLower), bytes);
}

TEST(ParseHex32, RefusesUpperCaseLettersAndOtherShapes) {
  // Only the case of the second byte's digits changes, so the any-case parser must give the same
  // bytes as kLower.
  const std::string mixed = "00FF" + kLower.substr(4);
  EXPECT_FALSE(parse_hex32(mixed));
  EXPECT_EQ(parse_hex32_any_case(mixed), parse_hex32(kLower));
  // Most of these texts keep the length at 64 and spoil one character, so length alone cannot
  // refuse them. The others are empty, one digit short or one digit long.
  for (const std::string& text :
       {std::string(), kLower.substr(1), kLower + "0", "0x" + kLower.substr(2),
        " " + kLower.substr(1), "g" + kLower.substr(1), kLower.substr(0, 63) + "\n",
        std::string(64, '\0')}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(parse_hex32(text));
    EXPECT_FALSE(parse_hex32_any_case(text));
  }
}

}  // namespace
}  // namespace vellumo::agents
