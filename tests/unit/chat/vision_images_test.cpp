// Listing a request's images for the vision step: one entry per image, historical or current.
#include "chat/vision/vision_images.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "chat/vision/embedded_image_part.h"
#include "image_content.h"

namespace vellumo::chat {
namespace {

using nlohmann::json;
using namespace vellumo::chat::testing;

const std::string kCat = png_url("Y2F0");
const std::string kDog = png_url("ZG9n");

using Listed = std::vector<std::pair<std::string, bool>>;  // data URL, historical

struct CollectCase {
  std::string name;
  json body;
  std::variant<Listed, std::string> expected;  // the images, or the error text
};

std::vector<VisionImage> vision_images(const Listed& listed) {
  std::vector<VisionImage> images;
  for (const auto& [url, historical] : listed) {
    images.push_back({image_key(url), normalized_image_part(url), historical});
  }
  return images;
}

json user_image(const std::string& url) {
  return message("user", json::array({text_part("see"), image_part(url)}));
}

json assistant_calls_tool() {
  return {{"role", "assistant"},
          {"content", nullptr},
          {"tool_calls", json::array({{{"id", "c1"}, {"type", "function"}}})}};
}

json images_in_one_message(std::size_t count) {
  json parts = json::array();
  for (std::size_t i = 0; i < count; ++i) {
    parts.push_back(image_part(kCat));
  }
  return chat(json::array({message("user", std::move(parts))}));
}

class CollectVisionImagesTest : public ::testing::TestWithParam<CollectCase> {};

TEST_P(CollectVisionImagesTest, ListsTheImagesOrNamesTheError) {
  const CollectCase& c = GetParam();
  const auto images = collect_vision_images(c.body);
  if (const auto* listed = std::get_if<Listed>(&c.expected)) {
    ASSERT_TRUE(images) << images.error();
    EXPECT_EQ(*images, vision_images(*listed));
  } else {
    ASSERT_FALSE(images);
    EXPECT_EQ(images.error(), std::get<std::string>(c.expected));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Bodies, CollectVisionImagesTest,
    ::testing::Values(
        CollectCase{"CurrentTurn", chat(json::array({user_image(kCat)})), Listed{{kCat, false}}},
        CollectCase{"AnsweredTurnIsHistorical",
                    chat(json::array({user_image(kCat), message("assistant", "A cat."),
                                      message("user", "thanks")})),
                    Listed{{kCat, true}}},
        CollectCase{"ToolOnlyAnswerIsNotAnAnswer",
                    chat(json::array({user_image(kCat), assistant_calls_tool(),
                                      message("tool", "done"), message("user", "and now?")})),
                    Listed{{kCat, false}}},
        CollectCase{"BlankAnswerIsNotAnAnswer",
                    chat(json::array({user_image(kCat), message("assistant", " \n "),
                                      message("user", "well?")})),
                    Listed{{kCat, false}}},
        CollectCase{"AnswerAfterLastUserDoesNotCount",
                    chat(json::array({user_image(kCat), message("user", "more"),
                                      message("assistant", "A cat.")})),
                    Listed{{kCat, false}}},
        CollectCase{"RepeatedImageCurrentOnceIsCurrent",
                    chat(json::array({user_image(kCat), message("assistant", "A cat."),
                                      user_image(kDog), user_image(kCat)})),
                    Listed{{kCat, false}, {kDog, false}}},
        CollectCase{"RepeatedImageHistoricalTwiceIsHistorical",
                    chat(json::array({user_image(kCat), user_image(kCat),
                                      message("assistant", "Two cats."), user_image(kDog)})),
                    Listed{{kCat, true}, {kDog, false}}},
        CollectCase{"ToolAndAssistantImages",
                    chat(json::array({message("tool", json::array({image_part(kDog)})),
                                      message("assistant", json::array({image_part(kCat)}))})),
                    Listed{{kDog, false}, {kCat, false}}},
        CollectCase{"NoImages", chat(json::array({message("user", "hi")})), Listed{}},
        CollectCase{"SixtyFourImageParts", images_in_one_message(kMaxRequestImageParts),
                    Listed{{kCat, false}}},
        CollectCase{"SixtyFiveImageParts", images_in_one_message(kMaxRequestImageParts + 1),
                    std::string("Too many images in active request")},
        CollectCase{"SystemImage",
                    chat(json::array({message("system", json::array({image_part(kCat)}))})),
                    std::string("Image role is unsupported")},
        CollectCase{"RemoteImage", chat(json::array({user_image("https://example.com/x.png")})),
                    std::string("Only embedded images are supported")},
        CollectCase{"InputImage",
                    chat_with_part(json{{"type", "input_image"}, {"image_url", kCat}}),
                    std::string("Unsupported multimodal content part")},
        CollectCase{"TextWithoutString", chat_with_part(json{{"type", "input_text"}}),
                    std::string("Unsupported multimodal content part")},
        CollectCase{"NoMessages", json{{"input", "x"}}, std::string("Chat messages required")}),
    [](const auto& instance) { return instance.param.name; });

}  // namespace
}  // namespace vellumo::chat
