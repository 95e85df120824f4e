// The context length read from the head of a GGUF file in memory.
#include "catalog/huggingface/gguf_head_context.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "catalog/gguf_stream.h"
#include "support/gguf_builder.h"

namespace vellumo::catalog {
namespace {

using testing::gguf_entry;
using testing::gguf_str;
using testing::gguf_u32;
using testing::gguf_u32_entry;
using testing::gguf_u64;
using testing::GgufBuilder;

// Wraps ready-made entries in a complete GGUF head. Leaves the claimed entry count alone, so a
// test that needs a false count has to fill a GgufBuilder itself.
std::string head_of(std::vector<std::string> entries, std::uint32_t version = 3) {
  GgufBuilder builder;
  builder.version = version;
  builder.entries = std::move(entries);
  return builder.bytes();
}

// An array of arrays of ... (`levels` arrays deep) with one element each, the innermost one of
// `inner_count` elements of `inner_type` (`inner` each).
std::string nested_array(int levels, std::uint32_t inner_type, const std::string& inner,
                         std::uint64_t inner_count = 1) {
  // The innermost array comes first: its element type, its count, then the elements back to back.
  // A count of 0 leaves just the type and count.
  std::string value = gguf_u32(inner_type) + gguf_u64(inner_count);
  for (std::uint64_t i = 0; i < inner_count; ++i) value += inner;
  // Starts at 1 because the innermost array is already one level. With `levels` 4 the loop runs
  // three times, and each round puts a type and a count of one in front of what is there.
  for (int level = 1; level < levels; ++level) {
    value = gguf_u32(kGgufArray) + gguf_u64(1) + value;
  }
  return value;
}

struct HeadCase {
  std::string name;
  std::string head;
  // nullopt when the parser must give no answer, be it for a refused head or for one without a
  // usable value.
  std::optional<std::uint64_t> context;
};

TEST(GgufHeadContext, FindsTheFirstUsableContextLength) {
  const std::string arch = testing::gguf_string_entry("general.architecture", "qwen2");
  const std::string context = gguf_u32_entry("qwen2.context_length", 32768);
  // Claims zero entries yet carries a valid one, so an answer here would mean the parser reads
  // past the claimed count.
  GgufBuilder no_entries;
  no_entries.claimed_entries = 0;
  no_entries.entries = {context};
  // The one entry is valid and comes first, so the missing answer is due to the claimed 16,385
  // alone.
  GgufBuilder too_many;
  too_many.claimed_entries = 16'385;
  too_many.entries = {context};
  // Most rows put a valid 32768 after the odd entry, which tells two outcomes apart: an entry that
  // is skipped still gives 32768, one that ends the parse gives nullopt. Values of 0 and
  // 10,000,001 are passed over, 10,000,000 is taken. Four nested arrays are refused with strings
  // inside, but not with bytes or with no strings at all, so the depth counts when there are
  // strings to walk.
  const HeadCase cases[] = {
      {"u32", head_of({arch, context}), 32768},
      {"u64", head_of({gguf_entry("llama.context_length", kGgufUint64, gguf_u64(131072))}), 131072},
      {"version 2", head_of({context}, 2), 32768},
      {"version 4", head_of({context}, 4), std::nullopt},
      {"no dot before the key", head_of({gguf_u32_entry("context_length", 4096)}), std::nullopt},
      {"zero then valid",
       head_of({gguf_u32_entry("a.context_length", 0), gguf_u32_entry("b.context_length", 8192)}),
       8192},
      {"too large then valid",
       head_of({gguf_u32_entry("a.context_length", 10'000'001),
                gguf_u32_entry("b.context_length", 10'000'000)}),
       10'000'000},
      {"int32 is skipped",
       head_of({gguf_entry("a.context_length", kGgufInt32, gguf_u32(4096)), context}), 32768},
      {"no entries", no_entries.bytes(), std::nullopt},
      {"too many entries", too_many.bytes(), std::nullopt},
      {"key above 512 bytes", head_of({gguf_u32_entry(std::string(513, 'k'), 1), context}),
       std::nullopt},
      {"key of 512 bytes", head_of({gguf_u32_entry(std::string(512, 'k'), 1), context}), 32768},
      {"key not UTF-8", head_of({gguf_u32_entry("bad\xFF", 1), context}), std::nullopt},
      {"unknown type", head_of({gguf_entry("x", 13, gguf_u32(0)), context}), std::nullopt},
      {"strings four arrays deep",
       head_of({gguf_entry("x", kGgufArray, nested_array(4, kGgufString, gguf_str("s"))), context}),
       std::nullopt},
      {"strings three arrays deep",
       head_of({gguf_entry("x", kGgufArray, nested_array(3, kGgufString, gguf_str("s"))), context}),
       32768},
      {"bytes four arrays deep",
       head_of({gguf_entry("x", kGgufArray, nested_array(4, 0, "\x01")), context}), 32768},
      {"empty string array four deep",
       head_of({gguf_entry("x", kGgufArray, nested_array(4, kGgufString, "", 0)), context}), 32768},
      {"array above a million elements",
       head_of({gguf_entry("x", kGgufArray,
                           gguf_u32(0) + gguf_u64(1'000'001) + std::string(1'000'001, '\0')),
                context}),
       std::nullopt},
      {"not GGUF", "GGML" + head_of({context}).substr(4), std::nullopt},
  };
  for (const HeadCase& c : cases) {
    EXPECT_EQ(parse_gguf_head_context(c.head), c.context) << c.name;
  }
}

TEST(GgufHeadContext, AnswersOnlyOnceTheValueHasArrived) {
  const std::string head =
      head_of({testing::gguf_string_entry("general.name", std::string(1000, 'n')),
               gguf_u32_entry("llama.context_length", 4096)});
  const std::string key = "llama.context_length";
  // `find` lands on the first byte of the key's text, so adding its length gives the place right
  // after the key; 4 bytes of type and 4 of value follow.
  const std::size_t value_end = head.find(key) + key.size() + 4 + 4;  // the type, the value
  // Tries each shorter head as if the rest were still on its way. At `value_end` - 1 three of the
  // four value bytes are there, and a number made from them would be wrong, so nothing may be
  // answered yet. The whole head is checked after the loop.
  for (std::size_t cut = 0; cut < head.size(); ++cut) {
    const auto context = parse_gguf_head_context(std::string_view(head).substr(0, cut));
    EXPECT_EQ(context.has_value(), cut >= value_end) << cut;
  }
  EXPECT_EQ(parse_gguf_head_context(head), 4096u);
}

TEST(GgufHeadContext, SkipsValuesInsideTheBufferOnly) {
  const std::string value = gguf_str("abc");
  std::size_t position = 0;
  // The string is an 8-byte length and 3 characters, so the position must move from 0 to 11.
  EXPECT_TRUE(skip_gguf_head_value(value, position, kGgufString, 0));
  EXPECT_EQ(position, value.size());
  position = 0;
  // Ten of the eleven bytes: the length still reads as 3, but the last character is missing. The
  // position is both input and output, hence the reset before each call.
  EXPECT_FALSE(skip_gguf_head_value(value.substr(0, 10), position, kGgufString, 0));
  position = 0;
  // A length that wraps if it is added to the position: 8 + (2^64 - 1) comes out as 7, which would
  // look as if it fitted. The skip has to compare with the bytes left instead.
  EXPECT_FALSE(skip_gguf_head_value(gguf_u64(UINT64_MAX), position, kGgufString, 0));
  position = 0;
  // All four bytes of the value are present, so it is the last argument, 4 instead of 0, that
  // makes the skip fail.
  EXPECT_FALSE(skip_gguf_head_value(gguf_u32(0), position, kGgufUint32, 4));
}

}  // namespace
}  // namespace vellumo::catalog
