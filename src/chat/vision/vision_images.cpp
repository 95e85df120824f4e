/*
 * Walks a request's messages in order and folds their image parts into one list keyed by image.
 * The boundaries of answered turns are worked out from the whole message array before the walk
 * begins, because whether an image is historical depends on messages that come after it. The walk
 * then checks each part, counts it and merges it into the list. The first failure ends the walk,
 * and the caller gets the error instead of a partial list.
 */
#include "chat/vision/vision_images.h"

#include <algorithm>
#include <optional>
#include <string_view>

#include "base/utf8.h"
#include "chat/vision/content_part.h"
#include "chat/vision/embedded_image_part.h"

namespace vellumo::chat {

namespace {

bool has_role(const nlohmann::json& message, std::string_view role) {
  const auto found = message.find("role");
  return found != message.end() && found->is_string() &&
         found->get_ref<const std::string&>() == role;
}

bool may_carry_images(const nlohmann::json& message) {
  return has_role(message, "user") || has_role(message, "tool") ||
         has_role(message, "assistant");
}

// An assistant turn that answered in text; a turn that only calls tools does not count.
bool is_text_answer(const nlohmann::json& message) {
  if (!has_role(message, "assistant")) {
    return false;
  }
  const auto calls = message.find("tool_calls");
  // A null or empty "tool_calls" does not disqualify the turn; its content is still examined.
  if (calls != message.end() && calls->is_array() && !calls->empty()) {
    return false;
  }
  const auto content = message.find("content");
  return content != message.end() && content->is_string() &&
         !trim_unicode_whitespace(content->get_ref<const std::string&>()).empty();
}

// Which positions hold images of turns already answered: those before the last user
// message with a text answer after them, up to that message.
class AnsweredTurns {
 public:
  // The last user message must be known before answers are sought, since an answer after it must
  // not count. With user, assistant, user, assistant at 0 to 3, last_user_ is 2 and last_answer_
  // is 1, so only position 0 counts as answered.
  explicit AnsweredTurns(const nlohmann::json& messages) {
    for (std::size_t at = 0; at < messages.size(); ++at) {
      if (has_role(messages[at], "user")) {
        last_user_ = at;
      }
    }
    if (!last_user_) {
      return;
    }
    for (std::size_t at = 0; at <= *last_user_; ++at) {
      if (is_text_answer(messages[at])) {
        last_answer_ = at;
      }
    }
  }

  bool answered(std::size_t position) const {
    // Testing the latest answer is enough: if any earlier answer follows `position`, the latest
    // one does too.
    return last_user_ && position < *last_user_ && last_answer_ && *last_answer_ > position;
  }

 private:
  std::optional<std::size_t> last_user_;
  std::optional<std::size_t> last_answer_;  // the last text answer up to last_user_
};

// Adds one occurrence; a repeated image stays historical only if this occurrence is too.
void add_occurrence(std::vector<VisionImage>& images, std::string_view url, bool historical) {
  std::string key = image_key(url);
  const auto listed = std::ranges::find(images, key, &VisionImage::key);
  if (listed != images.end()) {
    listed->historical = listed->historical && historical;
    return;
  }
  images.push_back(VisionImage{
      .key = std::move(key), .part = normalized_image_part(url), .historical = historical});
}

class ImageCollector {
 public:
  explicit ImageCollector(const nlohmann::json& messages) : turns_(messages) {}

  // `position` must be the message's index in the array given to the constructor, as turns_ holds
  // only indexes into it.
  Result<void> add_message(const nlohmann::json& message, std::size_t position) {
    const auto content = message.find("content");
    if (content == message.end() || !content->is_array()) {
      return {};
    }
    for (const auto& part : *content) {
      if (auto added = add_part(message, part, position); !added) {
        return added;
      }
    }
    return {};
  }

  std::vector<VisionImage> take() { return std::move(images_); }

 private:
  Result<void> add_part(const nlohmann::json& message, const nlohmann::json& part,
                        std::size_t position) {
    const ContentPartKind kind = content_part_kind(part);
    if (kind == ContentPartKind::text && part_text(part) != nullptr) {
      return {};
    }
    // A text part without a usable text also lands here and gets the same error as an unknown
    // kind.
    if (kind != ContentPartKind::image) {
      return fail("Unsupported multimodal content part");
    }
    const auto url = parse_embedded_image_part(part);
    if (!url) {
      return fail(url.error());
    }
    // Checked for image parts only, so text parts pass under any role.
    if (!may_carry_images(message)) {
      return fail("Image role is unsupported");
    }
    // Counts occurrences, not distinct images: a 65th part fails even when it repeats a listed
    // image.
    if (++image_parts_ > kMaxRequestImageParts) {
      return fail("Too many images in active request");
    }
    add_occurrence(images_, *url, turns_.answered(position));
    return {};
  }

  const AnsweredTurns turns_;
  std::size_t image_parts_ = 0;
  std::vector<VisionImage> images_;
};

}  // namespace

Result<std::vector<VisionImage>> collect_vision_images(const nlohmann::json& body) {
  const auto messages = body.find("messages");  // end() for a body that is not an object
  if (messages == body.end() || !messages->is_array()) {
    return fail("Chat messages required");
  }
  ImageCollector collector(*messages);
  for (std::size_t at = 0; at < messages->size(); ++at) {
    if (auto added = collector.add_message((*messages)[at], at); !added) {
      return std::unexpected(added.error());
    }
  }
  return collector.take();
}

}  // namespace vellumo::chat
