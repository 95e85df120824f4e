/*
 * Checks the UTF-8 helpers: validation, cutting, repair, lower case, white space, trimming,
 * counting and splitting. Each test feeds raw bytes, written as hex escapes, to one helper and
 * compares the exact bytes that come back. The helpers differ in how they treat ill-formed input:
 * repair and lower case replace it by U+FFFD, trimming leaves it in place, counting takes each
 * ill-formed part as one character, and splitting treats it as a separator.
 */
#include "base/utf8.h"

#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace vellumo {
namespace {

constexpr std::string_view kFffd = "\xEF\xBF\xBD";

// Gives the expected text for that many ill-formed parts, at one U+FFFD each.
std::string replaced(int count) {
  std::string out;
  for (int i = 0; i < count; ++i) {
    out.append(kFffd);
  }
  return out;
}

TEST(Utf8, ValidatesWellFormedSequencesOnly) {
  struct Case {
    const char* name;
    std::string_view bytes;
    bool valid;
  };
  // The cases sit on both sides of each limit. ED 9F BF is U+D7FF and EE 80 80 is U+E000, with the
  // surrogates between them refused; F4 8F BF BF is U+10FFFF and F4 90 is already too high. The
  // text with a NUL needs an explicit length, since a view made from the literal alone would stop
  // at the NUL.
  const Case cases[] = {
      {"empty", "", true},
      {"ascii", "abc", true},
      {"two bytes", "\xC3\xA9", true},
      {"three bytes", "\xE2\x82\xAC", true},
      {"four bytes", "\xF0\x9D\x84\x9E", true},
      {"last before surrogates", "\xED\x9F\xBF", true},
      {"first after surrogates", "\xEE\x80\x80", true},
      {"highest code point", "\xF4\x8F\xBF\xBF", true},
      {"nul byte", std::string_view("a\0b", 3), true},
      {"overlong two bytes", "\xC0\xAF", false},
      {"overlong C1", "\xC1\xBF", false},
      {"overlong three bytes", "\xE0\x80\xAF", false},
      {"overlong four bytes", "\xF0\x80\x80\xAF", false},
      {"high surrogate", "\xED\xA0\x80", false},
      {"low surrogate", "\xED\xBF\xBF", false},
      {"above U+10FFFF", "\xF4\x90\x80\x80", false},
      {"lead F5", "\xF5\x80\x80\x80", false},
      {"byte FF", "a\xFF", false},
      {"lone continuation", "\x80", false},
      {"truncated two", "\xC3", false},
      {"truncated three", "a\xE2\x82", false},
      {"truncated four", "\xF0\x9D\x84", false},
      {"bad continuation", "\xE2\x28\xA1", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_valid_utf8(c.bytes), c.valid);
  }
}

TEST(Utf8, CutsOnCharacterBoundaries) {
  struct Case {
    std::string_view text;
    std::size_t max_bytes;
    std::string_view expected;
  };
  // The result is the longest prefix of whole characters within the limit, so it can be shorter
  // than asked. In the last case the text has 9 bytes (1 + 4 + 4); a limit of 8 falls inside the
  // second four-byte character, and 5 bytes remain.
  const Case cases[] = {
      {"abc", 10, "abc"},
      {"abc", 3, "abc"},
      {"abc", 2, "ab"},
      {"abc", 0, ""},
      {"h\xC3\xA9llo", 2, "h"},
      {"h\xC3\xA9llo", 3, "h\xC3\xA9"},
      {"\xE2\x82\xACuro", 1, ""},
      {"\xE2\x82\xACuro", 2, ""},
      {"\xE2\x82\xACuro", 3, "\xE2\x82\xAC"},
      {"\xF0\x9D\x84\x9Ex", 3, ""},
      {"\xF0\x9D\x84\x9Ex", 4, "\xF0\x9D\x84\x9E"},
      {"a\xF0\x9D\x84\x9E\xF0\x9D\x84\x9E", 8, "a\xF0\x9D\x84\x9E"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.text << " at " << c.max_bytes);
    EXPECT_EQ(cut_utf8(c.text, c.max_bytes), c.expected);
  }
}

TEST(Utf8, LossyReplacesEachMaximalSubpart) {
  struct Case {
    const char* name;
    std::string_view bytes;
    std::string expected;
  };
  // A part is the longest start of a sequence that could still have become valid. E2 82 is such a
  // start and gives one mark for two bytes, while C0 can never start a sequence and 80 can't
  // follow E0, so those bytes are replaced one by one. A byte that breaks a sequence is looked at
  // afresh: in E2 28 A1 the 28 survives as "(".
  const Case cases[] = {
      {"well-formed", "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80",
       "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {"stray byte", "a\xFFz", "a" + replaced(1) + "z"},
      {"overlong two bytes", "\xC0\xAF", replaced(2)},
      {"overlong three bytes", "\xE0\x80\xAF", replaced(3)},
      {"surrogate", "\xED\xA0\x80", replaced(3)},
      {"above U+10FFFF", "\xF4\x90\x80\x80", replaced(4)},
      {"truncated at end", "x\xE2\x82", "x" + replaced(1)},
      {"truncated before ascii", "\xE2\x82z", replaced(1) + "z"},
      {"truncated four", "\xF0\x9F\x98x", replaced(1) + "x"},
      {"bad continuation", "\xE2\x28\xA1", replaced(1) + "(" + replaced(1)},
      // The worked example of the Unicode standard's "U+FFFD substitution of maximal subparts".
      {"mixed", "\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
       "a" + replaced(3) + "b" + replaced(1) + "c" + replaced(2) + "d"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string out = lossy_utf8(c.bytes);
    EXPECT_EQ(out, c.expected);
    // Repaired text must pass the validator, so the two helpers have to agree on what is well
    // formed.
    EXPECT_TRUE(is_valid_utf8(out));
  }
}

TEST(Utf8, LowerCaseUsesFullUnicodeMapping) {
  struct Case {
    const char* name;
    std::string_view in;
    std::string_view out;
  };
  const Case cases[] = {
      {"ascii", "Hello, World 42", "hello, world 42"},
      {"latin", "\xC3\x80\xC3\x89\xC3\x8E", "\xC3\xA0\xC3\xA9\xC3\xAE"},
      {"dotted capital I grows", "\xC4\xB0", "i\xCC\x87"},
      {"root locale keeps dotted i", "I", "i"},
      {"final sigma", "\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3", "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82"},
      {"medial sigma", "\xCE\xA3\xCE\x91", "\xCF\x83\xCE\xB1"},
      {"capital sharp s", "\xE1\xBA\x9E", "\xC3\x9F"},
      {"cyrillic", "\xD0\x9F\xD0\xA0\xD0\x98", "\xD0\xBF\xD1\x80\xD0\xB8"},
      {"thai has no case", "\xE0\xB9\x84\xE0\xB8\x97\xE0\xB8\xA2",
       "\xE0\xB9\x84\xE0\xB8\x97\xE0\xB8\xA2"},
      {"ill-formed input", "A\xFF", "a\xEF\xBF\xBD"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(to_lower_unicode(c.in), c.out);
  }
}

TEST(Utf8, WhiteSpaceIsTheUnicodeProperty) {
  for (char32_t c : {U'\t', U'\n', U'\v', U'\f', U'\r', U' ', U'\u0085', U'\u00A0', U'\u1680',
                     U'\u2000', U'\u200A', U'\u2028', U'\u2029', U'\u202F', U'\u205F', U'\u3000'}) {
    EXPECT_TRUE(is_unicode_whitespace(c)) << static_cast<unsigned>(c);
  }
  // U+200B and U+FEFF are invisible but lack the White_Space property, so they must not count.
  for (char32_t c : {U'a', U'0', U'\0', U'\u200B', U'\uFEFF', U'\u00AD', U'\U0010FFFF'}) {
    EXPECT_FALSE(is_unicode_whitespace(c)) << static_cast<unsigned>(c);
  }
}

TEST(Utf8, TrimsUnicodeWhiteSpaceAtBothEnds) {
  struct Case {
    std::string_view in;
    std::string_view out;
  };
  // Spaces of two or three bytes are removed whole, and spaces inside the text stay. An ill-formed
  // byte is not white space: it ends the trimming and is kept as it is.
  const Case cases[] = {
      {"", ""},
      {" \t\r\n ", ""},
      {"  local model \n", "local model"},
      {"\xE3\x80\x80x\xC2\xA0", "x"},
      {"\xC2\x85(a b)\xE2\x80\xA8", "(a b)"},
      {"\xE2\x80\x8Bx", "\xE2\x80\x8Bx"},  // zero-width space is not white space
      {"\xFF \xFF", "\xFF \xFF"},
      {" \xE2\x82", "\xE2\x82"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(trim_unicode_whitespace(c.in), c.out);
  }
}

TEST(Utf8, CountsAndCutsByCharacter) {
  // One character each of 1, 2, 3 and 4 bytes, so 10 bytes count as 4 and any count by bytes would
  // show.
  const std::string_view text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9D\x84\x9E";  // a é € 𝄞
  EXPECT_EQ(count_utf8_characters(text), 4u);
  EXPECT_EQ(count_utf8_characters("\xFF\xE2\x82"), 2u);  // two ill-formed parts
  EXPECT_EQ(first_utf8_characters(text, 2), "a\xC3\xA9");
  // Asking for more characters than there are gives the whole text.
  EXPECT_EQ(first_utf8_characters(text, 9), text);
  EXPECT_EQ(last_utf8_characters(text, 2), "\xE2\x82\xAC\xF0\x9D\x84\x9E");
  EXPECT_EQ(last_utf8_characters(text, 4), text);
  EXPECT_EQ(last_utf8_characters(text, 0), "");
}

// The underscore splits web_search in two, and the byte FF separates 9 from a. That last "a" is a
// literal of its own because a hex escape takes every hex digit that follows, so \xFFa would be
// read as one escape.
TEST(Utf8, SplitsIntoRunsOfLettersAndNumbers) {
  // Thai vowel signs are letters (Alphabetic); U+00B2 is No, U+2163 Nl, "_" and U+00A0 are
  // neither.
  EXPECT_EQ(letter_and_number_runs("web_search \xE0\xB8\x97\xE0\xB8\xB3 x\xC2\xB2\xE2\x85\xA3"
                                   "\xC2\xA0 9\xFF"
                                   "a"),
            (std::vector<std::string_view>{"web", "search", "\xE0\xB8\x97\xE0\xB8\xB3",
                                           "x\xC2\xB2\xE2\x85\xA3", "9", "a"}));
  // Text made only of separators gives no runs, not a single empty one.
  EXPECT_TRUE(letter_and_number_runs(" _-. ").empty());
}

}  // namespace
}  // namespace vellumo
