// The compact texts and digests of requests against the JSON writer's own text: every kind of
// value, every ASCII byte, non-ASCII and invalid UTF-8 text, in values and in member names.
#include "context/counting/compact_text.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <limits>
#include <string>
#include <vector>

#include "base/json_write.h"
#include "context/counting/exact_count_context.h"
#include "context/counting/plan_exact_tokens.h"
#include "unit/context/recording_counter.h"

namespace vellumo::context {
namespace {

using nlohmann::json;

// 200 plain bytes with `byte` at each of `at`.
std::string long_text(std::initializer_list<std::size_t> at, char byte) {
  std::string text(200, 'x');
  // Each position must be below 200, since the index is not checked.
  for (const std::size_t position : at) text[position] = byte;
  return text;
}

// Values whose text each writer must match byte for byte.
std::vector<json> values() {
  // The long texts put their odd byte at both ends and on both sides of offsets 64 and 128, where
  // a writer working in blocks would pass from one to the next.
  std::vector<json> values = {
      json(),
      true,
      false,
      0,
      -17,
      std::numeric_limits<std::uint64_t>::max(),
      1.0,
      -0.0,
      0.1,
      1e300,
      std::numeric_limits<double>::quiet_NaN(),
      "",
      "plain text with / and ~ and \x7f",
      "quote \" backslash \\ tab \t newline \n return \r feed \f back \b bell \x07 nul " +
          std::string(1, '\0'),
      "ต่อเลย and \xF0\x9F\x98\x80",
      "invalid \xC3\x28 and \xFF and cut \xE2\x82",
      long_text({0, 63, 64, 127, 128, 199}, '\n'),
      long_text({65, 130}, '"'),
      long_text({150}, '\xFF'),
      long_text({3}, '\xC3') + "\n",
      json::array(),
      json::object(),
      {{"b", 1}, {"a", {{"nested", json::array({1, "two", nullptr})}}}},
      {{"tab\tkey", "v"}, {"ключ", "w"}, {"bad\xFFkey", "x"}},
  };
  // An int counter can reach 256 and end the loop, which an 8-bit one could not. Bytes from 128 up
  // are invalid UTF-8 on their own, so the writers must also agree on how they write those.
  for (int byte = 0; byte < 256; ++byte) {
    const std::string text(1, static_cast<char>(byte));
    values.push_back(text);
    values.push_back(json{{text, "a" + text + "b"}});
    // Inside the second of three 8-byte words.
    const std::string inside = std::string(9, 'a') + text + std::string(14, 'b');
    values.push_back(inside);
    values.push_back(json{{inside, inside}});
  }
  return values;
}

TEST(CompactText, EveryValueIsWrittenAndHashedAsTheJsonWriterWritesIt) {
  for (const json& value : values()) {
    const std::string expected = to_compact(value);
    SCOPED_TRACE(expected);
    // The prefix shows that append_compact adds to the text it is given and keeps what is already
    // there.
    std::string written = "before ";
    append_compact(value, written);
    EXPECT_EQ(written, "before " + expected);
    // One differing byte in what is hashed fails here, even when the appended text is right.
    EXPECT_EQ(compact_digest(value), sha256(expected));
  }
  const std::vector<json> all = values();
  EXPECT_EQ(compact_array_digest(all), sha256(to_compact(json(all))));
  // No elements still give the two brackets, not the digest of an empty text.
  EXPECT_EQ(compact_array_digest(std::span<const json>()), sha256("[]"));
}

TEST(CompactText, ARequestIsPutTogetherFromItsMessagesTexts) {
  const std::vector<json> members = values();
  // The object keeps its members sorted by name, so the second request needs text both before
  // "messages" (a) and after it (model, z).
  const json requests[] = {
      {{"messages", json::array()}},
      {{"a", 1}, {"messages", members}, {"model", "m\n"}, {"z", {{"k", "v"}}}},
  };
  for (const json& request : requests) {
    std::vector<std::string> texts;
    for (const json& message : request.at("messages"))
      append_compact(message, texts.emplace_back());
    std::vector<const std::string*> pointers;
    // The pointers are taken in a second loop because texts may move its strings while it grows,
    // which would leave earlier pointers dangling.
    for (const std::string& text : texts) pointers.push_back(&text);
    EXPECT_EQ(compact_request_text(request, pointers), to_compact(request));
  }
}

TEST(CompactText, ACandidateCountedFromItsTextsIsAMemoHitWithoutThem) {
  const json request = {
      {"max_tokens", 10},
      {"messages", json::array({{{"role", "user"}, {"content", "read \"a.rs\"\n"}}})},
      {"model", "tiny"}};
  const std::string text = to_compact(request.at("messages").at(0));
  const std::vector<const std::string*> texts = {&text};
  auto counter = std::make_shared<RecordingCounter>();
  ExactCountContext context = ExactCountContext::start(counter, false);
  // Each pair of calls asks once with the ready message texts and once without, in opposite
  // orders. The second call is a hit only if both ways lead to the same memo key.
  ASSERT_TRUE(plan_exact_tokens(context, request, texts));
  ASSERT_TRUE(plan_exact_tokens(context, request));
  json other = request;
  other["model"] = "other";
  ASSERT_TRUE(plan_exact_tokens(context, other));
  ASSERT_TRUE(plan_exact_tokens(context, other, texts));
  // Four calls give two hits and two counted bodies: another model makes another candidate, though
  // the messages are the same.
  EXPECT_EQ(context.memo_hits, 2u);
  EXPECT_EQ(counter->bodies, (std::vector<std::string>{to_compact(request), to_compact(other)}));
}

}  // namespace
}  // namespace vellumo::context
