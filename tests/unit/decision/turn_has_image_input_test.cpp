// Whether the current turn of a chat request carries image input.
#include "decision/turn_has_image_input.h"

#include <gtest/gtest.h>

#include <vector>

#include "unit/decision/chat_messages.h"

namespace vellumo::decision {
namespace {

using nlohmann::json;
using testing::message;
using testing::time_reminder;

json text_part(const char* text) { return {{"type", "text"}, {"text", text}}; }

// The usual shape of an image part. The table also has parts whose image value is just "x", so the
// shape is what counts and not whether the data can be decoded.
json image_url_part() {
  return {{"type", "image_url"}, {"image_url", {{"url", "data:image/png;base64,AAAA"}}}};
}

json assistant_calling_a_tool() {
  return {{"role", "assistant"},
          {"content", nullptr},
          {"tool_calls",
           json::array({{{"id", "c1"},
                         {"type", "function"},
                         {"function", {{"name", "read_file"}, {"arguments", "{}"}}}}})}};
}

// Takes any json content, so a result can be plain text or a list of parts with an image. The id
// c1 matches the call made by the helper above.
json tool_result(json content) {
  return {{"role", "tool"}, {"tool_call_id", "c1"}, {"content", std::move(content)}};
}

json conversation(std::vector<json> messages) { return {{"messages", std::move(messages)}}; }

struct ImageCase {
  const char* why;
  json request;
  bool expected;
};

TEST(TurnHasImageInput, LooksOnlyAtTheCurrentTurn) {
  // Shared by most rows, so that what differs is the messages that come after the image.
  const json image_turn = message("user", json::array({text_part("what is this?"), image_url_part()}));
  // An assistant message separates turns: an image before it no longer counts, while one in an
  // earlier user message of the same run does. Time reminders are passed over when the current
  // turn is looked for. In a tool turn the results are examined, not the user message that led to
  // the call, so an image there gives false. An empty list has no image, but messages that are
  // missing or not an array answer true, which callers such as the shadow check treat as a vision
  // turn.
  const ImageCase cases[] = {
      {"user turn with an image_url part", conversation({image_turn}), true},
      {"input_image part",
       conversation({message("user", json::array({{{"type", "input_image"}, {"image", "x"}}}))}),
       true},
      {"part with an image_url member of another type",
       conversation({message("user", json::array({{{"type", "file"}, {"image_url", "x"}}}))}),
       true},
      {"image in an earlier user message of the same turn",
       conversation({image_turn, message("user", "and this?")}), true},
      {"image only in an earlier turn",
       conversation({image_turn, message("assistant", "a cat"), message("user", "thanks")}),
       false},
      {"time reminder after the image turn", conversation({image_turn, time_reminder()}), true},
      {"tool turn with an image result",
       conversation({message("user", "look"), assistant_calling_a_tool(),
                      tool_result(json::array({image_url_part()}))}),
       true},
      {"tool turn after an image user turn",
       conversation({image_turn, assistant_calling_a_tool(), tool_result("file text")}), false},
      {"assistant message is current", conversation({image_turn, message("assistant", "ok")}),
       false},
      {"time reminders only", conversation({time_reminder(), time_reminder()}), false},
      {"no image anywhere", conversation({message("user", json::array({text_part("hi")}))}),
       false},
      {"empty messages", conversation({}), false},
      {"messages not an array", {{"messages", "hello"}}, true},
      {"messages missing", json::object(), true},
  };
  for (const ImageCase& c : cases) {
    EXPECT_EQ(turn_has_image_input(c.request), c.expected) << c.why;
  }
}

}  // namespace
}  // namespace vellumo::decision
