#pragma once
// JSON text writers. Two key orders exist: generic maps (nlohmann::json) keep their keys in
// ascending byte order, records with declared fields (nlohmann::ordered_json) keep the order
// the fields were added in. Both forms are compact unless a file is said to be pretty.
//
// Every writer: a floating-point value that is not finite is written as null; invalid UTF-8
// inside strings is written as U+FFFD instead of failing; non-ASCII text is written as UTF-8,
// not as \u escapes. None of them throws (short of running out of memory).
#include <cstddef>
#include <string>

#include <nlohmann/json.hpp>

namespace vellumo {

// One line, no spaces: {"a":1,"b":[true,null]}
std::string to_compact(const nlohmann::json& value);
std::string to_compact(const nlohmann::ordered_json& value);

// The same, written into a buffer of `capacity` bytes reserved first: a text that fits is
// written without the buffer growing (a large text is never copied while it is written).
// Reserved bytes that are never written take no memory pages once the buffer is large enough
// to be mapped on its own.
std::string to_compact(const nlohmann::json& value, std::size_t capacity);

// Two-space indent, one member or element per line, ": " after keys, and no line break after
// the last closing bracket.
std::string to_pretty(const nlohmann::json& value);
std::string to_pretty(const nlohmann::ordered_json& value);

}  // namespace vellumo
