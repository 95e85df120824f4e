#pragma once
// Building chat messages with embedded images for the tests of the image conversions.
#include <string>

#include <nlohmann/json.hpp>

namespace vellumo::chat::testing {

// A PNG data URL with the given base64 payload.
inline std::string png_url(const std::string& payload = "iVBORw0KGgo=") {
  return "data:image/png;base64," + payload;
}

inline nlohmann::json image_part(const std::string& url) {
  return {{"type", "image_url"}, {"image_url", {{"url", url}}}};
}

inline nlohmann::json text_part(const std::string& text) {
  return {{"type", "text"}, {"text", text}};
}

inline nlohmann::json message(const std::string& role, nlohmann::json content) {
  return {{"role", role}, {"content", std::move(content)}};
}

inline nlohmann::json chat(nlohmann::json messages) {
  return {{"model", "m"}, {"messages", std::move(messages)}};
}

// A body whose one user message carries `part` after a text part.
inline nlohmann::json chat_with_part(nlohmann::json part) {
  return chat(nlohmann::json::array(
      {message("user", nlohmann::json::array({text_part("look"), std::move(part)}))}));
}

}  // namespace vellumo::chat::testing
