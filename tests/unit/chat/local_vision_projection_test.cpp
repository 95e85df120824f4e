// Preparing a request for the engine's own image handling: current images stay, answered ones
// become placeholders.
#include "chat/vision/local_vision_projection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <variant>

#include "chat/vision/embedded_image_part.h"
#include "chat/intake/request_images.h"
#include "image_content.h"

namespace vellumo::chat {
namespace {

using nlohmann::json;
using namespace vellumo::chat::testing;

// Checks how project_local_vision_images prepares chat messages for an engine that reads images
// itself. Each case first collects the images of the body, then hands body and list to the
// projection, which edits the body in place and returns the number of images kept or an error
// text. Current images stay as plain image parts, while those of an earlier, answered turn become
// a text placeholder. Two further tests call the projection with a list that does not fit the body
// and with messages that are no array.
const std::string kCat = png_url("Y2F0");
const std::string kDog = png_url("ZG9n");

// The placeholder carries an id derived from the image's URL, so the cat and the dog get different
// texts. The wording has to match the projection's output exactly.
std::string historical(const std::string& url) {
  return "[Historical image " + std::string(image_id(image_key(url))) +
         ": original pixels preserved in local archive; use existing documented observations, "
         "do not infer unseen details.]";
}

// Adds members that a client may send but the projection must drop; the expected result is the
// bare image_part of the same URL.
json client_image_part(const std::string& url) {
  json part = image_part(url);
  part["image_url"]["detail"] = "low";
  part["cache_control"] = {{"type", "ephemeral"}};
  return part;
}

// Repeats one and the same picture, which shows that the limit counts image parts and not distinct
// images: nine copies are refused.
json images_in_one_message(std::size_t count) {
  json parts = json::array();
  for (std::size_t i = 0; i < count; ++i) {
    parts.push_back(image_part(kDog));
  }
  return json::array({message("user", std::move(parts))});
}

struct Projected {
  std::size_t kept;
  json messages;
};

struct ProjectCase {
  std::string name;
  json messages;
  std::variant<Projected, std::string> expected;  // the rewrite, or the error text
};

class ProjectLocalVisionImagesTest : public ::testing::TestWithParam<ProjectCase> {};

TEST_P(ProjectLocalVisionImagesTest, KeepsCurrentImagesOnly) {
  const ProjectCase& c = GetParam();
  json body = chat(c.messages);
  // If collecting fails, an empty list takes its place, so the projection still runs and its own
  // error text is the one compared.
  const auto images = collect_vision_images(body).value_or(std::vector<VisionImage>{});
  const auto kept = project_local_vision_images(body, images);
  if (const auto* projected = std::get_if<Projected>(&c.expected)) {
    ASSERT_TRUE(kept) << kept.error();
    EXPECT_EQ(*kept, projected->kept);
    EXPECT_EQ(body, chat(projected->messages));
    // The rewritten request lists exactly the current images again and passes the planner's
    // check.
    std::vector<VisionImage> current;
    // In AnsweredImageBecomesPlaceholder the first list holds the cat, marked historical, and the
    // dog. Only the dog passes this filter, and only the dog may be found in the rewritten body.
    std::ranges::copy_if(images, std::back_inserter(current),
                         [](const VisionImage& image) { return !image.historical; });
    EXPECT_EQ(collect_vision_images(body), current);
    EXPECT_TRUE(extract_request_images(body, true));
  } else {
    ASSERT_FALSE(kept);
    EXPECT_EQ(kept.error(), std::get<std::string>(c.expected));
  }
}

// An assistant message after an image is not enough to make it historical: in
// CurrentImageKeptNormalised the cat stays, although an answer follows. In
// AnsweredImageBecomesPlaceholder another user message comes after the answer, and the cat is
// replaced. Text parts are normalised as well: "input_text" becomes "text" and loses its
// cache_control, while content that is a plain string stays as it is.
INSTANTIATE_TEST_SUITE_P(
    Bodies, ProjectLocalVisionImagesTest,
    ::testing::Values(
        ProjectCase{
            "CurrentImageKeptNormalised",
            json::array({message("user",
                                 json::array({json{{"type", "input_text"},
                                                   {"text", "what?"},
                                                   {"cache_control", "x"}},
                                              client_image_part(kCat)})),
                         message("assistant", "plain text stays")}),
            Projected{1, json::array({message("user",
                                              json::array({text_part("what?"), image_part(kCat)})),
                                      message("assistant", "plain text stays")})}},
        ProjectCase{"AnsweredImageBecomesPlaceholder",
                    json::array({message("user", json::array({image_part(kCat)})),
                                 message("assistant", "A cat."),
                                 message("user", json::array({text_part("and this?"),
                                                              image_part(kDog)}))}),
                    Projected{1, json::array({message("user", json::array({text_part(
                                                                   historical(kCat))})),
                                              message("assistant", "A cat."),
                                              message("user", json::array({text_part("and this?"),
                                                                           image_part(kDog)}))})}},
        ProjectCase{"EightActiveImageParts", images_in_one_message(kMaxActiveImageParts),
                    Projected{kMaxActiveImageParts, images_in_one_message(kMaxActiveImageParts)}},
        ProjectCase{"NineActiveImageParts", images_in_one_message(kMaxActiveImageParts + 1),
                    std::string("At most eight active images can be analyzed per request")},
        ProjectCase{"TextWithoutString",
                    json::array({message(
                        "user", json::array({json{{"type", "text"}, {"text", 1}}}))}),
                    std::string("Invalid text part")},
        ProjectCase{"OtherPart",
                    json::array({message("user", json::array({json{{"type", "file"}}}))}),
                    std::string("Unsupported multimodal content part")}),
    [](const auto& instance) { return instance.param.name; });

TEST(ProjectLocalVisionImagesBodyTest, RefusesAnImageTheListDoesNotHold) {
  json body = chat(json::array({message("user", json::array({image_part(kCat)}))}));
  // The list holds one current image, but its key is the dog's, so the cat in the body cannot be
  // looked up and the call has to fail.
  const std::vector<VisionImage> other = {{image_key(kDog), image_part(kDog), false}};
  const auto kept = project_local_vision_images(body, other);
  ASSERT_FALSE(kept);
  EXPECT_EQ(kept.error(), "Image inspection mismatch");
}

TEST(ProjectLocalVisionImagesBodyTest, NeedsChatMessages) {
  // Here "messages" is an object instead of an array, which is refused even though there are no
  // images to project.
  json body = {{"messages", {{"role", "user"}}}};
  const auto kept = project_local_vision_images(body, {});
  ASSERT_FALSE(kept);
  EXPECT_EQ(kept.error(), "Chat messages required");
}

}  // namespace
}  // namespace vellumo::chat
