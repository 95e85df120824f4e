// The check of a request's messages and media before the sliding or multimodal path.
#include "chat/intake/request_images.h"

#include <gtest/gtest.h>

#include <string>

#include "image_content.h"

namespace vellumo::chat {
namespace {

using nlohmann::json;
using namespace vellumo::chat::testing;

// Refuses a part for its type or shape: input_audio, input_image, a numeric type, or a text part
// whose text is not a string. A valid inline image gets the same answer when images are not
// allowed.
constexpr const char* kUnsupportedPart =
    "Sliding supports text and authorized inline image_url parts only; unsupported media must be "
    "supplied separately";
constexpr const char* kNotEmbedded = "Multimodal sliding requires an embedded image data URL";
// Covers both halves of a data URL: a header that is not accepted, such as SVG or "image/PNG" in
// capitals, and a payload that is empty or holds a space or line break.
constexpr const char* kUnsupportedImage =
    "Multimodal sliding requires a supported inline base64 image; remote image URLs and audio "
    "are not fetched by the planner";
// Only instructions after the conversation has begun are refused; a leading run of developer and
// system messages passes.
constexpr const char* kLateInstruction =
    "Sliding v1 does not trim conversations with late system/developer instructions; resend "
    "without sliding";

// One body with the exact verdict expected for it. The error text is compared in full, so
// rewording a message in the implementation means changing it here too.
struct CheckCase {
  std::string name;
  json body;
  // Changes the verdict on images only; the rows with plain text pass with it set to false.
  bool images_allowed;
  std::string error;  // empty: accepted
};

class ExtractRequestImagesTest : public ::testing::TestWithParam<CheckCase> {};

TEST_P(ExtractRequestImagesTest, AcceptsOrNamesTheFirstProblem) {
  const CheckCase& c = GetParam();
  const auto checked = extract_request_images(c.body, c.images_allowed);
  // The streamed error is evaluated only if the expectation fails, which is when the result holds
  // one.
  if (c.error.empty()) {
    EXPECT_TRUE(checked) << checked.error();
  } else {
    // ASSERT, not EXPECT, because the next line reads the error and an accepted result has none.
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error(), c.error);
  }
}

// Puts two instruction messages in front, which are allowed, and one after the user message, so
// the last one alone causes the refusal.
json leading_and_late_system() {
  return chat(json::array({message("developer", "rules"), message("system", "more rules"),
                           message("user", "hi"), message("system", "late")}));
}

// Message content is read leniently and media strictly. An assistant message without content, a
// null content and an empty array are all accepted, and input_text passes as text although
// input_image is refused. An image_url may be a plain string, but a part without any URL has its
// own error. A message that is not an object fails with the same text as one without a role.
INSTANTIATE_TEST_SUITE_P(
    Bodies, ExtractRequestImagesTest,
    ::testing::Values(
        CheckCase{"EmptyMessages", chat(json::array()), false, ""},
        CheckCase{"NoMessages", json{{"prompt", "x"}}, true, "Sliding requires chat messages"},
        CheckCase{"MessagesNotArray", json{{"messages", "x"}}, true,
                  "Sliding requires chat messages"},
        CheckCase{"RoleMissing", chat(json::array({json{{"content", "x"}}})), true,
                  "Invalid message role"},
        CheckCase{"MessageNotObject", chat(json::array({"hello"})), true, "Invalid message role"},
        CheckCase{"LeadingInstructions",
                  chat(json::array({message("developer", "rules"), message("system", "more"),
                                    message("user", "hi")})),
                  false, ""},
        CheckCase{"LateSystemWithoutImages", leading_and_late_system(), false, kLateInstruction},
        CheckCase{"TextPartsAndOddContent",
                  chat(json::array({message("user", json::array({text_part("a"),
                                                                 json{{"type", "input_text"},
                                                                      {"text", "b"}}})),
                                    json{{"role", "assistant"}}, message("user", nullptr),
                                    message("user", json::array())})),
                  false, ""},
        CheckCase{"GifAccepted", chat_with_part(image_part("data:image/gif;base64,R0lGOD=")), true,
                  ""},
        CheckCase{"UrlAsString",
                  chat_with_part(json{{"type", "image_url"}, {"image_url", png_url()}}), true, ""},
        CheckCase{"ImagesNotAllowed", chat_with_part(image_part(png_url())), false,
                  kUnsupportedPart},
        CheckCase{"ImageWithoutUrl", chat_with_part(json{{"type", "image_url"}}), true,
                  "Invalid image_url content"},
        CheckCase{"RemoteUrl", chat_with_part(image_part("https://example.com/cat.png")), true,
                  kNotEmbedded},
        CheckCase{"RemoteUrlWithComma",
                  chat_with_part(image_part("https://example.com/a,b.png")), true,
                  kUnsupportedImage},
        CheckCase{"Svg", chat_with_part(image_part("data:image/svg+xml;base64,PHN2Zz4=")), true,
                  kUnsupportedImage},
        CheckCase{"HeaderCaseMatters", chat_with_part(image_part("data:image/PNG;base64,iVBO")),
                  true, kUnsupportedImage},
        CheckCase{"EmptyPayload", chat_with_part(image_part(png_url(""))), true,
                  kUnsupportedImage},
        CheckCase{"PayloadWithLineBreak", chat_with_part(image_part(png_url("iVBO\nRw0="))), true,
                  kUnsupportedImage},
        CheckCase{"PayloadWithSpace", chat_with_part(image_part(png_url("iVBO Rw0="))), true,
                  kUnsupportedImage},
        CheckCase{"InputImage",
                  chat_with_part(json{{"type", "input_image"}, {"image_url", png_url()}}), true,
                  kUnsupportedPart},
        CheckCase{"TextWithoutString", chat_with_part(json{{"type", "text"}, {"text", 5}}), true,
                  kUnsupportedPart},
        CheckCase{"TypeNotString", chat_with_part(json{{"type", 1}}), true, kUnsupportedPart},
        CheckCase{"Audio", chat_with_part(json{{"type", "input_audio"}}), true,
                  kUnsupportedPart}),
    [](const auto& instance) { return instance.param.name; });

}  // namespace
}  // namespace vellumo::chat
