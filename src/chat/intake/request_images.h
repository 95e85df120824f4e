#pragma once
// The check of a chat request before it takes the sliding or multimodal path: its messages
// must be plain enough to be planned, and any image must be embedded in the request.
#include <nlohmann/json.hpp>

#include "base/error.h"

namespace vellumo::chat {

// Accepts `body` when "messages" is an array (it may be empty) in which every message has a
// string "role", system and developer messages only lead, and every content part of an array
// "content" is a text part with a string "text" or, with `images_allowed`, an "image_url" part
// with an accepted inline image. The first failure, in message and part order:
//   "Sliding requires chat messages"
//   "Invalid message role"
//   "Sliding v1 does not trim conversations with late system/developer instructions; resend
//    without sliding"
//   "Invalid image_url content" (an image part without a URL)
//   "Multimodal sliding requires an embedded image data URL" (a URL without a comma)
//   "Multimodal sliding requires a supported inline base64 image; remote image URLs and audio
//    are not fetched by the planner"
//   "Sliding supports text and authorized inline image_url parts only; unsupported media must
//    be supplied separately" (any other part)
// Callers answer 400 with the text. Pure; the payload is scanned, never decoded.
Result<void> extract_request_images(const nlohmann::json& body, bool images_allowed);

}  // namespace vellumo::chat
