#pragma once
// The bodies of POST /v1/vellumo/vision/complete: the client's question about one picture,
// the chat-completions request it becomes for the Vision endpoint, and the answer built from
// that endpoint's reply. Pure functions.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace vellumo::chat {

// The client's question, read from its JSON body.
struct VisionQuestion {
  std::string image_b64;             // base64 of the picture, passed on as given
  std::string image_mime;            // "image/png", "image/webp", or "image/jpeg" for any other
  std::string prompt;                // empty when missing or not a string
  std::optional<std::string> model;  // a string "model" replaces the configured model

  bool operator==(const VisionQuestion&) const = default;
};

// The question of `body`; none when "image_b64" is missing or not a string (or `body` is not
// an object). Other members are ignored.
std::optional<VisionQuestion> read_vision_question(const nlohmann::json& body);

// The chat-completions body for `model`: one user message whose content is a text part with
// the prompt and an image_url part with the picture as a data URL; max_tokens 1024,
// temperature 0.2.
nlohmann::json vision_chat_body(const VisionQuestion& question, std::string_view model);

// The content of the first choice's message in a chat-completions answer; empty when it is
// missing or not a string.
std::string vision_answer_text(const nlohmann::json& reply);

// The answer to the client: {"combined_prompt","elapsed_ms","model","vl_answer"}, where the
// combined prompt is "จากภาพ: <answer>\nคำถาม: <prompt>", or the prompt alone when the answer
// is empty.
nlohmann::json vision_complete_answer(std::string_view answer, std::string_view prompt,
                                      std::string_view model, std::uint64_t elapsed_ms);

}  // namespace vellumo::chat
