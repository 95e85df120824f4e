/*
 * Turns the client's JSON into a question, the question into a provider request, and the
 * provider's reply into the client's answer. The question's own model is optional, so the request
 * builder takes the model to use as a separate argument. Between reply and answer an empty text
 * stands for "no usable answer", which makes the final step fall back to the bare prompt. No state
 * is kept between calls.
 */
#include "chat/vision/vision_complete_body.h"

namespace vellumo::chat {

namespace {

using nlohmann::json;

// The string member `key` of `body`, or none.
std::optional<std::string> string_member(const json& body, std::string_view key) {
  const auto found = body.find(key);
  if (found == body.end() || !found->is_string()) {
    return std::nullopt;
  }
  return found->get<std::string>();
}

// The picture's media type: the two types passed on as given, JPEG for anything else.
std::string image_mime_of(const json& body) {
  const std::optional<std::string> mime = string_member(body, "image_mime");
  // An empty optional equals neither string, so a missing or non-string type ends as JPEG. The
  // match is exact: "image/PNG" becomes "image/jpeg" as well.
  if (mime == "image/png" || mime == "image/webp") {
    return *mime;
  }
  return "image/jpeg";
}

}  // namespace

std::optional<VisionQuestion> read_vision_question(const json& body) {
  if (!body.is_object()) {
    return std::nullopt;
  }
  std::optional<std::string> image = string_member(body, "image_b64");
  if (!image) {
    return std::nullopt;
  }
  return VisionQuestion{.image_b64 = std::move(*image),
                        .image_mime = image_mime_of(body),
                        .prompt = string_member(body, "prompt").value_or(""),
                        .model = string_member(body, "model")};
}

json vision_chat_body(const VisionQuestion& question, std::string_view model) {
  json text_part = {{"type", "text"}, {"text", question.prompt}};
  json image_part = {
      {"type", "image_url"},
      {"image_url", {{"url", "data:" + question.image_mime + ";base64," + question.image_b64}}}};
  json message = {{"role", "user"},
                  {"content", json::array({std::move(text_part), std::move(image_part)})}};
  return {{"model", model},
          {"messages", json::array({std::move(message)})},
          {"max_tokens", 1024},
          {"temperature", 0.2}};
}

std::string vision_answer_text(const json& reply) {
  const json::json_pointer content("/choices/0/message/content");
  // The path test has to precede at(), which throws on a missing path. With "choices": [] it is
  // false and the result is empty.
  if (!reply.is_object() || !reply.contains(content) || !reply.at(content).is_string()) {
    return {};
  }
  return reply.at(content).get<std::string>();
}

json vision_complete_answer(std::string_view answer, std::string_view prompt,
                            std::string_view model, std::uint64_t elapsed_ms) {
  // The Thai labels mean "From the picture" and "Question".
  const std::string combined =
      answer.empty() ? std::string(prompt)
                     : "จากภาพ: " + std::string(answer) + "\nคำถาม: " + std::string(prompt);
  return {{"vl_answer", answer},
          {"combined_prompt", combined},
          {"model", model},
          {"elapsed_ms", elapsed_ms}};
}

}  // namespace vellumo::chat
