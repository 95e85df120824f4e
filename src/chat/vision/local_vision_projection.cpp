/*
 * Rewrites the array contents of a request's messages so that the engine gets only plain text
 * parts and a bounded number of images. One PartProjector serves the whole body: it maps a part to
 * its replacement, looking images up by key in the caller's list, and counts the images kept. The
 * first part that fails ends the run with its error.
 */
#include "chat/vision/local_vision_projection.h"

#include <algorithm>
#include <string>
#include <string_view>

#include "chat/vision/content_part.h"
#include "chat/vision/embedded_image_part.h"

namespace vellumo::chat {

namespace {

nlohmann::json text_part(std::string text) {
  return {{"type", "text"}, {"text", std::move(text)}};
}

nlohmann::json historical_placeholder(std::string_view id) {
  std::string text = "[Historical image ";
  text.append(id).append(
      ": original pixels preserved in local archive; use existing documented observations, do "
      "not infer unseen details.]");
  return text_part(std::move(text));
}

// Rebuilds the parts of one content array, counting the image parts kept.
class PartProjector {
 public:
  // Keeps a reference, so the list must outlive the projector.
  explicit PartProjector(const std::vector<VisionImage>& images) : images_(images) {}

  std::size_t kept() const { return kept_; }

  Result<nlohmann::json> project(const nlohmann::json& part) {
    switch (content_part_kind(part)) {
      case ContentPartKind::text:
        if (const std::string* text = part_text(part)) {
          // Built afresh, so an "input_text" part leaves as "text" and its other members are
          // dropped.
          return text_part(*text);
        }
        return fail("Invalid text part");
      case ContentPartKind::image:
        return project_image(part);
      case ContentPartKind::other:
        break;
    }
    return fail("Unsupported multimodal content part");
  }

 private:
  Result<nlohmann::json> project_image(const nlohmann::json& part) {
    const auto url = parse_embedded_image_part(part);
    if (!url) {
      return fail(url.error());
    }
    // A named local because image_id() below returns a view into it.
    const std::string key = image_key(*url);
    const auto image = std::ranges::find(images_, key, &VisionImage::key);
    if (image == images_.end()) {
      return fail("Image inspection mismatch");
    }
    // Returns before the counter is raised, so placeholders do not use up the image limit.
    if (image->historical) {
      return historical_placeholder(image_id(key));
    }
    // Counts parts, not distinct images: the same image sent twice counts as two. The eighth kept
    // part passes, the ninth makes the count 9 and fails.
    if (++kept_ > kMaxActiveImageParts) {
      return fail("At most eight active images can be analyzed per request");
    }
    return image->part;
  }

  const std::vector<VisionImage>& images_;
  std::size_t kept_ = 0;
};

}  // namespace

Result<std::size_t> project_local_vision_images(nlohmann::json& body,
                                                const std::vector<VisionImage>& images) {
  const auto messages = body.find("messages");  // end() for a body that is not an object
  if (messages == body.end() || !messages->is_array()) {
    return fail("Chat messages required");
  }
  // Created outside the loop so that the image count runs across all messages.
  PartProjector projector(images);
  for (auto& message : *messages) {
    const auto content = message.find("content");
    // String contents, and messages without content, stay as they are.
    if (content == message.end() || !content->is_array()) {
      continue;
    }
    // Collected apart and assigned after the last part, so a message with a failing part keeps its
    // old content, while messages before it are already rewritten.
    nlohmann::json parts = nlohmann::json::array();
    for (const auto& part : *content) {
      auto projected = projector.project(part);
      if (!projected) {
        return fail(projected.error());
      }
      parts.push_back(std::move(*projected));
    }
    *content = std::move(parts);
  }
  return projector.kept();
}

}  // namespace vellumo::chat
