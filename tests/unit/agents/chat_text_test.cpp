// Reading the text of chat messages and their content.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agents/message_text.h"

namespace vellumo::agents {
namespace {

using nlohmann::json;

// Tests three readers of chat text, each from literal input to exact output. collect_lines cuts
// text into views of its lines. message_text is strict and gives nothing unless the whole content
// is text, while content_to_text is lenient and finds some text for whatever JSON it gets.
TEST(CollectLines, SplitsAtLineFeedsAndDropsTheirCarriageReturns) {
  using Lines = std::vector<std::string_view>;
  EXPECT_EQ(collect_lines(""), Lines{});
  EXPECT_EQ(collect_lines("a"), Lines{"a"});
  EXPECT_EQ(collect_lines("a\n"), Lines{"a"});
  EXPECT_EQ(collect_lines("a\r\nb\n\nc"), (Lines{"a", "b", "", "c"}));
  // A carriage return goes only when a line feed follows it directly; inside a line or at the end
  // of the text it stays.
  EXPECT_EQ(collect_lines("a\rb\r"), Lines{"a\rb\r"});
  EXPECT_EQ(collect_lines("\n\n"), (Lines{"", ""}));
}

TEST(MessageText, StringsAndTextPartsOnly) {
  struct Case {
    const char* message;
    std::optional<std::string> expected;
  };
  // Empty content is a text, "", and differs from no text, nullopt. One part that isn't readable
  // text voids the whole message: "a" beside an image gives nullopt, not "a".
  const Case cases[] = {
      {R"({"role": "user", "content": "hi"})", "hi"},
      {R"({"content": ""})", ""},
      {R"({"content": []})", ""},
      {R"({"content": [{"type": "text", "text": "a"}, {"type": "input_text", "text": "b"}]})",
       "a\nb"},
      {R"({"content": [{"type": "text", "text": "a"}, {"type": "image_url"}]})", std::nullopt},
      {R"({"content": [{"text": "a"}]})", std::nullopt},
      {R"({"content": [{"type": "text", "text": 5}]})", std::nullopt},
      {R"({"content": ["a"]})", std::nullopt},
      {R"({"content": null})", std::nullopt},
      {R"({"content": 5})", std::nullopt},
      {R"({"content": {"text": "a"}})", std::nullopt},
      {R"({"role": "user"})", std::nullopt},
      {R"("text")", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(message_text(json::parse(c.message)), c.expected);
  }
}

TEST(ContentToText, LenientTextOfAnyContent) {
  struct Case {
    const char* content;
    const char* expected;
  };
  // In a list, an object with a string `text` counts whatever its type, so the image's "b" stays;
  // the bare "c" and the number 7 are skipped. Other values become compact JSON with sorted keys.
  const Case cases[] = {
      {R"("plain")", "plain"},
      {R"([{"type": "text", "text": "a"}, {"type": "image_url", "text": "b"}, {"x": 1}, "c",
          {"text": 7}, {"text": "d"}])",
       "a\nb\nd"},
      {R"([])", ""},
      {R"(null)", "null"},
      {R"(12)", "12"},
      {R"(true)", "true"},
      {R"({"b": [1, "x"], "a": null})", R"({"a":null,"b":[1,"x"]})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    EXPECT_EQ(content_to_text(json::parse(c.content)), c.expected);
  }
}

}  // namespace
}  // namespace vellumo::agents
