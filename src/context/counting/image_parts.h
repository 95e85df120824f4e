#pragma once
// Image parts of chat messages, as the planner counts them.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <span>

namespace vellumo::context {

// Whether a content part is an image: a "type" of "image_url" or "input_image", or an
// "image_url" member. Pure.
bool is_image_part(const nlohmann::json& part);

// `start` plus, for every message whose "content" is an array, its parts that have a "type"
// of "image_url" or "input_image", or an "image_url" member. Pure.
std::uint64_t count_image_parts(std::uint64_t start, std::span<const nlohmann::json> messages);

// count_image_parts from 0 over the request's "messages"; 0 when that is not an array.
std::uint64_t count_request_images(const nlohmann::json& request);

}  // namespace vellumo::context
