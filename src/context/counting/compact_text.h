#pragma once
// The compact JSON text of requests and their messages as the exact counter and the record
// digests need it: written or hashed in one pass, with the plain runs of ASCII strings copied
// whole instead of character by character. Every text and digest here is byte for byte that
// of to_compact. Pure.
#include <nlohmann/json.hpp>
#include <span>
#include <string>

#include "base/hashing.h"

namespace vellumo::context {

// Appends to_compact(value) to `out`.
void append_compact(const nlohmann::json& value, std::string& out);

// SHA-256 of to_compact(value), without the text being held anywhere.
Sha256Digest compact_digest(const nlohmann::json& value);

// SHA-256 of the compact JSON array of `elements`, without copying them into one.
Sha256Digest compact_array_digest(std::span<const nlohmann::json> elements);

// to_compact(request) with the messages' texts taken from `messages` instead of being written
// again. REQUIRES: `request` is an object whose "messages" is an array of `messages.size()`
// elements, `*messages[i]` the compact text of element i.
std::string compact_request_text(const nlohmann::json& request,
                                 std::span<const std::string* const> messages);

}  // namespace vellumo::context
