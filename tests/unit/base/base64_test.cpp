// Base64: the RFC 4648 vectors both ways, and the refusals of malformed text.
#include "base/base64.h"

#include <gtest/gtest.h>

#include <string>

namespace vellumo {
namespace {

TEST(Base64Test, EncodesAndDecodesTheStandardVectors) {
  // The last pair needs its explicit length because it starts with a NUL byte. Its bytes 00 FF FE
  // split into the 6-bit values 0, 15, 63 and 62, which are A, P, / and +, so both symbols of the
  // alphabet are covered.
  const std::pair<std::string, std::string> vectors[] = {{"", ""},
                                                         {"f", "Zg=="},
                                                         {"fo", "Zm8="},
                                                         {"foo", "Zm9v"},
                                                         {"foob", "Zm9vYg=="},
                                                         {"fooba", "Zm9vYmE="},
                                                         {"foobar", "Zm9vYmFy"},
                                                         {std::string("\0\xff\xfe", 3), "AP/+"}};
  for (const auto& [bytes, text] : vectors) {
    EXPECT_EQ(base64_encode(bytes), text);
    EXPECT_EQ(base64_decode(text), bytes) << text;
  }
}

TEST(Base64Test, RefusesMalformedText) {
  // In order: padding one short, no padding, a single character whose 6 bits cannot fill a byte, a
  // character outside the alphabet, and padding before the end.
  for (const char* text : {"Zg=", "Zg", "Z===", "Zm9v!A==", "Zg==Zg=="}) {
    EXPECT_EQ(base64_decode(text), std::nullopt) << text;
  }
}

}  // namespace
}  // namespace vellumo
