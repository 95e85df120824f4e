/*
 * Walks the messages once, in order, and stops at the first thing the sliding or multimodal path
 * cannot take. extract_request_images checks the roles and their order, then hands each message
 * down through check_content and check_part to check_image_part. The first failure travels back up
 * unchanged. Nothing is collected or altered; success carries no value.
 */
#include "chat/intake/request_images.h"

#include <optional>
#include <string>
#include <string_view>

#include "chat/vision/content_part.h"
#include "chat/vision/inline_image_url.h"

namespace vellumo::chat {

namespace {

constexpr const char* kUnsupportedPart =
    "Sliding supports text and authorized inline image_url parts only; unsupported media must be "
    "supplied separately";

Result<void> check_image_part(const nlohmann::json& part) {
  const std::optional<std::string_view> url = image_part_url(part);
  if (!url) {
    return fail("Invalid image_url content");
  }
  switch (inline_image_shape(*url)) {
    case InlineImageShape::not_embedded:
      return fail("Multimodal sliding requires an embedded image data URL");
    case InlineImageShape::unsupported:
      return fail(
          "Multimodal sliding requires a supported inline base64 image; remote image URLs and "
          "audio are not fetched by the planner");
    case InlineImageShape::accepted:
      break;
  }
  return {};
}

Result<void> check_part(const nlohmann::json& part, bool images_allowed) {
  // A case that breaks out, such as a text part without text or an image while images are not
  // allowed, ends at the shared refusal below the switch.
  switch (content_part_kind(part)) {
    case ContentPartKind::text:
      if (part_text(part) != nullptr) {
        return {};
      }
      break;
    case ContentPartKind::image:
      if (images_allowed) {
        return check_image_part(part);
      }
      break;
    case ContentPartKind::other:
      break;
  }
  return fail(kUnsupportedPart);
}

Result<void> check_content(const nlohmann::json& message, bool images_allowed) {
  const auto content = message.find("content");
  // Only array content has parts to check; a message with plain string content, or with none,
  // passes.
  if (content == message.end() || !content->is_array()) {
    return {};
  }
  for (const auto& part : *content) {
    if (auto checked = check_part(part, images_allowed); !checked) {
      return checked;
    }
  }
  return {};
}

// Any other role, such as "user", "assistant" or "tool", starts the conversation.
bool is_instruction_role(const std::string& role) {
  return role == "system" || role == "developer";
}

}  // namespace

Result<void> extract_request_images(const nlohmann::json& body, bool images_allowed) {
  const auto messages = body.find("messages");  // end() for a body that is not an object
  if (messages == body.end() || !messages->is_array()) {
    return fail("Sliding requires chat messages");
  }
  // Once set it stays set. The roles system, developer, user pass; system, user, system fails at
  // the third message.
  bool conversation_started = false;
  for (const auto& message : *messages) {
    const auto role = message.find("role");
    // A message that is not an object also ends here, because find gives end() for it.
    if (role == message.end() || !role->is_string()) {
      return fail("Invalid message role");
    }
    if (!is_instruction_role(role->get_ref<const std::string&>())) {
      conversation_started = true;
    } else if (conversation_started) {
      return fail(
          "Sliding v1 does not trim conversations with late system/developer instructions; "
          "resend without sliding");
    }
    // Follows the role checks, so a message with both a late instruction role and a bad part
    // reports the role.
    if (auto checked = check_content(message, images_allowed); !checked) {
      return checked;
    }
  }
  return {};
}

}  // namespace vellumo::chat
