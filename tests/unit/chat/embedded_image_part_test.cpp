// Reading one image part for the vision steps: embedded data URLs only, bounded in size.
#include "chat/vision/embedded_image_part.h"

#include <gtest/gtest.h>

#include <string>

#include "chat/vision/inline_image_url.h"
#include "image_content.h"

namespace vellumo::chat {
namespace {

using nlohmann::json;
using namespace vellumo::chat::testing;

// Shared by several refusals, so a case with this text doesn't show by itself which rule was
// broken; the case names tell that.
constexpr const char* kInvalidOrOversized =
    "Invalid or oversized embedded image; remote image URLs are not fetched";

// A PNG data URL of exactly `bytes` bytes.
std::string png_url_of_size(std::size_t bytes) {
  // png_url("") is the header alone, and the rest is filled with A, a valid base64 character, so
  // that size is all that can decide. `bytes` must not be smaller than the header, or the unsigned
  // subtraction would wrap to a huge length.
  const std::string header = png_url("");
  return header + std::string(bytes - header.size(), 'A');
}

struct ParseCase {
  std::string name;
  json part;
  std::string error;  // empty: the part's URL is answered
};

class ParseEmbeddedImagePartTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseEmbeddedImagePartTest, AnswersTheUrlOrTheError) {
  const ParseCase& c = GetParam();
  const auto url = parse_embedded_image_part(c.part);
  if (c.error.empty()) {
    ASSERT_TRUE(url) << url.error();
    // The expected URL is read from the part itself, so an accepted URL must come back unaltered.
    EXPECT_EQ(*url, image_part_url(c.part));
  } else {
    // Must be an ASSERT: error() may be read only when there is no value.
    ASSERT_FALSE(url);
    EXPECT_EQ(url.error(), c.error);
  }
}

// Some cases work in pairs. The two size cases show that the limit is inclusive and covers the
// whole URL, header included. The two remote cases differ by a comma, which moves the refusal from
// one message to another. The last one uses - and _, which belong to the URL-safe alphabet and not
// to standard base64, where + and / take their place.
INSTANTIATE_TEST_SUITE_P(
    Parts, ParseEmbeddedImagePartTest,
    ::testing::Values(
        ParseCase{"Png", image_part(png_url()), ""},
        ParseCase{"Gif", image_part("data:image/gif;base64,R0lGODlh"), ""},
        ParseCase{"Bmp", image_part("data:image/bmp;base64,Qk0="), ""},
        ParseCase{"Jpeg", image_part("data:image/jpeg;base64,/9j/"), ""},
        ParseCase{"Webp", image_part("data:image/webp;base64,UklGRg=="), ""},
        ParseCase{"UrlAsString", json{{"type", "image_url"}, {"image_url", png_url()}}, ""},
        ParseCase{"LargestAccepted", image_part(png_url_of_size(kMaxEmbeddedImageUrlBytes)), ""},
        ParseCase{"OneByteTooLarge", image_part(png_url_of_size(kMaxEmbeddedImageUrlBytes + 1)),
                  kInvalidOrOversized},
        ParseCase{"TextPart", text_part("hi"),
                  "Unsupported image content; use embedded image_url"},
        ParseCase{"InputImage", json{{"type", "input_image"}, {"image_url", png_url()}},
                  "Unsupported image content; use embedded image_url"},
        ParseCase{"NoUrl", json{{"type", "image_url"}, {"image_url", {{"detail", "high"}}}},
                  "Invalid image_url"},
        ParseCase{"UrlNotText", json{{"type", "image_url"}, {"image_url", {{"url", 4}}}},
                  "Invalid image_url"},
        ParseCase{"RemoteUrl", image_part("https://example.com/cat.png"),
                  "Only embedded images are supported"},
        ParseCase{"RemoteUrlWithComma", image_part("https://example.com/a,b.png"),
                  kInvalidOrOversized},
        ParseCase{"Svg", image_part("data:image/svg+xml;base64,PHN2Zz4="), kInvalidOrOversized},
        ParseCase{"NotBase64", image_part("data:image/png,rawbytes"), kInvalidOrOversized},
        ParseCase{"EmptyPayload", image_part(png_url("")), kInvalidOrOversized},
        ParseCase{"PayloadWithLineBreak", image_part(png_url("iVBO\r\nRw0=")),
                  kInvalidOrOversized},
        ParseCase{"PayloadWithSpace", image_part(png_url("iVBO Rw0=")), kInvalidOrOversized},
        ParseCase{"PayloadWithUrlSafeChars", image_part(png_url("iVBO-Rw_=")),
                  kInvalidOrOversized}),
    [](const auto& instance) { return instance.param.name; });

TEST(ImageKeyTest, IsTheSha256OfTheWholeUrlAndItsIdTheFirstSixteenDigits) {
  const std::string key = image_key("data:image/png;base64,AAAA");
  // The key is 64 hexadecimal digits and the id is its first 16, so the id can be found again from
  // the key alone.
  EXPECT_EQ(key, "bde6da8e9d3902a86a1452ec62648cd07cb1cfbae0ec8dd5142ad881c7aa2ba0");
  EXPECT_EQ(image_id(key), "bde6da8e9d3902a8");
}

TEST(NormalizedImagePartTest, KeepsOnlyTheUrl) {
  json part = image_part(png_url());
  // Adds one extra field inside image_url and one beside it. Parsing must tolerate both and the
  // rebuilt part must drop both, so parts that differ only in such extras become equal.
  part["image_url"]["detail"] = "high";
  part["cache_control"] = {{"type", "ephemeral"}};
  const auto url = parse_embedded_image_part(part);
  ASSERT_TRUE(url);
  EXPECT_EQ(normalized_image_part(*url), image_part(png_url()));
}

}  // namespace
}  // namespace vellumo::chat
