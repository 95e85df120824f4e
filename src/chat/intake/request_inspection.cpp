/*
 * Answers read-only questions about a request's JSON body, headers and peer address. The two image
 * questions share one walk over the message parts, any_content_part, and differ in the test they
 * pass to it. Malformed shapes are not errors here: a member of the wrong type leads to false,
 * none or zero, so callers need not validate the body first.
 */
#include "chat/intake/request_inspection.h"

#include <algorithm>
#include <limits>
#include <string>

#include <boost/url/ipv4_address.hpp>
#include <boost/url/ipv6_address.hpp>

#include "base/json_input.h"
#include "chat/relay/prompt_chars.h"
#include "agents/request_header_text.h"

namespace vellumo::chat {

namespace {

using PartTest = bool (*)(const nlohmann::json& part);

bool is_typed_image_part(const nlohmann::json& part) {
  const auto type = part.find("type");
  // Comparing a JSON value with a string literal is simply false when the value is not a string,
  // so no type check is needed.
  return type != part.end() && (*type == "input_image" || *type == "image_url");
}

bool is_image_part(const nlohmann::json& part) {
  return is_typed_image_part(part) || part.contains("image_url");
}

// The walk checks each level's type before going deeper, and a message or part of another shape is
// skipped without ending the search.
bool any_content_part(const nlohmann::json& body, PartTest test) {
  if (!body.is_object()) {
    return false;
  }
  const auto messages = body.find("messages");
  if (messages == body.end() || !messages->is_array()) {
    return false;
  }
  return std::ranges::any_of(*messages, [test](const nlohmann::json& message) {
    if (!message.is_object()) {
      return false;
    }
    const auto content = message.find("content");
    return content != message.end() && content->is_array() &&
           std::ranges::any_of(*content, [test](const nlohmann::json& part) {
             // The tests may look up members freely because they are only called with objects.
             return part.is_object() && test(part);
           });
  });
}

}  // namespace

std::optional<std::string_view> body_model(const nlohmann::json& body) {
  if (!body.is_object()) {
    return std::nullopt;
  }
  const auto model = body.find("model");
  if (model == body.end() || !model->is_string()) {
    return std::nullopt;
  }
  return std::string_view(model->get_ref<const std::string&>());
}

bool has_image_input(const nlohmann::json& body) { return any_content_part(body, is_image_part); }

bool text_has_image_parts(std::string_view text) {
  const auto body = parse_json_input(text);
  // Uses the narrower test, so a part with an "image_url" member but no matching type counts in
  // has_image_input and not here.
  return body && any_content_part(*body, is_typed_image_part);
}

bool peer_is_loopback(std::optional<std::string_view> peer) {
  if (!peer) {
    return false;
  }
  // Boost.URL's grammar, the same on every system: the socket layer's own parse on Windows
  // (WSAStringToAddress) takes "127.0.0.1:8080" as an address.
  if (const auto v4 = boost::urls::parse_ipv4_address(*peer)) {
    return v4->to_bytes()[0] == 127;
  }
  const auto v6 = boost::urls::parse_ipv6_address(*peer);
  return v6 && v6->is_loopback();
}

std::uint32_t estimate_prompt_tokens(const nlohmann::json& body) {
  if (!body.is_object()) {
    return 0;
  }
  std::uint64_t chars = 0;
  for (const char* name : {"messages", "tools", "prompt", "input"}) {
    if (const auto member = body.find(name); member != body.end()) {
      // The replace handler matters: by default dump throws on invalid UTF-8, while here the bad
      // bytes are written as replacement characters and counted.
      chars += text_char_count(
          member->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    }
  }
  // Rounds up without adding to chars first: 9 characters give 2 + 1 = 3 tokens, 8 give 2.
  const std::uint64_t tokens = chars / 4 + (chars % 4 != 0 ? 1 : 0);
  // Clamped while still 64 bits wide; a plain cast would wrap a huge total round to a small one.
  return static_cast<std::uint32_t>(
      std::min<std::uint64_t>(tokens, std::numeric_limits<std::uint32_t>::max()));
}

std::optional<std::string> unique_header_text(const boost::beast::http::fields& headers,
                                              std::string_view name) {
  // Header fields may hold the same name several times, so the count is checked before a value is
  // read.
  if (headers.count(name) != 1) {
    return std::nullopt;
  }
  return agents::readable_header(headers, name);
}

}  // namespace vellumo::chat
