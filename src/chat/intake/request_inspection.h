#pragma once
// Small questions the chat stages ask of a request: does it carry images, does it come from
// this machine, how large is its prompt, and what does a header sent exactly once say. All
// pure; any thread.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <boost/beast/http/fields.hpp>
#include <nlohmann/json.hpp>

namespace vellumo::chat {

// The body's "model" when the body is an object and that member is a string; none otherwise.
// The view points into `body`.
std::optional<std::string_view> body_model(const nlohmann::json& body);

// True when the body's "messages" is an array in which some message has a "content" array
// holding a part whose "type" is the string "input_image" or "image_url", or a part that has a
// member "image_url". The scan ends at the first such part.
bool has_image_input(const nlohmann::json& body);

// True when `text` parses as a JSON value whose "messages" array holds a part whose "type" is
// "image_url" or "input_image" (a bare "image_url" member does not count here). False for text
// that does not parse.
bool text_has_image_parts(std::string_view text);

// True when `peer` is an IP address text (IPv4 or IPv6, no port) of this machine: IPv4 with
// the first octet 127, or the IPv6 address ::1. False for anything else, for text that is not
// an address and for no address.
bool peer_is_loopback(std::optional<std::string_view> peer);

// A rough token count of the prompt: each of the body's members "messages", "tools", "prompt"
// and "input" that is present is written as compact JSON, their characters (Unicode scalar
// values) are added up, and the total is divided by 4, rounded up; saturated at 4294967295.
// Serialises every large member once, so callers run it only where they need it.
std::uint32_t estimate_prompt_tokens(const nlohmann::json& body);

// The value of the header `name` (compared without regard to case) when it occurs exactly once
// and every byte of it is visible ASCII or a tab; none when it is absent, repeated or holds any
// other byte. An empty value gives the empty text. Pure.
std::optional<std::string> unique_header_text(const boost::beast::http::fields& headers,
                                              std::string_view name);

}  // namespace vellumo::chat
