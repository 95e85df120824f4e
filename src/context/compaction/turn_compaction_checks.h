#pragma once
// The shape tests turn compaction applies to the messages it may replace and to its rewrites.
#include <nlohmann/json.hpp>
#include <span>

namespace vellumo::context {

// Whether "content" is a non-empty array with a part whose "type" is missing, not a string, or
// other than "text" and "input_text". Pure.
bool has_non_text_part(const nlohmann::json& message);

// Whether no message has the role "developer" or "system" and every part of every array
// content has the "type" "text" or "input_text". Pure.
bool is_plain_text_range(std::span<const nlohmann::json> messages);

// Whether the image parts of `a`'s messages, in message and part order, equal those of `b`
// as JSON values, with the same count. Pure.
bool same_image_parts(const nlohmann::json& a, const nlohmann::json& b);

}  // namespace vellumo::context
