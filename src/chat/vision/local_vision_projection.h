#pragma once
// Preparing a request for the engine's own image handling when no Vision Provider is used:
// images of the current turn stay image parts, images of answered turns become placeholders.
#include <cstddef>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "chat/vision/vision_images.h"

namespace vellumo::chat {

// The most current-turn image parts the engine is given per request.
inline constexpr std::size_t kMaxActiveImageParts = 8;

// Rebuilds every array "content" of `body`'s messages: a text part becomes a fresh
// {"type":"text","text":...}; an image part of a historical image becomes the text part
// "[Historical image <id>: original pixels preserved in local archive; use existing documented
// observations, do not infer unseen details.]"; any other image part is kept as its
// normalised part. `images` is the list collect_vision_images() gave for this body. Answers
// the number of image parts kept. Errors: "Chat messages required"; "Invalid text part"; the
// errors of parse_embedded_image_part(); "Image inspection mismatch" (an image not in
// `images`); "At most eight active images can be analyzed per request" (more than
// kMaxActiveImageParts kept); "Unsupported multimodal content part". On an error the body may
// be partly rewritten. Pure.
Result<std::size_t> project_local_vision_images(nlohmann::json& body,
                                                const std::vector<VisionImage>& images);

}  // namespace vellumo::chat
