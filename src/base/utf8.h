#pragma once
// UTF-8 text: validation, cuts on character boundaries, lossy decoding, Unicode lower case and
// white space. "Well-formed" follows the Unicode standard: no overlong forms, no surrogates
// (U+D800..U+DFFF), nothing above U+10FFFF, no truncated sequence. All functions are pure and
// thread-safe.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vellumo {

// Whether `bytes` is well-formed UTF-8. The empty text is.
bool is_valid_utf8(std::string_view bytes);

// The longest prefix of `text` of at most `max_bytes` bytes that does not end inside a
// multi-byte sequence; `text` itself when it is short enough. For well-formed input the
// result is well-formed.
std::string_view cut_utf8(std::string_view text, std::size_t max_bytes);

// `bytes` with every ill-formed part replaced by U+FFFD: one replacement for each maximal
// subpart (the longest start of a sequence that could still have become valid), or for a
// single byte that can start nothing. Well-formed input comes back unchanged.
std::string lossy_utf8(std::string_view bytes);

// `text` in lower case by Unicode full case mapping in the root locale: one character may
// become several ("İ" becomes "i" and U+0307), and a final capital sigma becomes "ς".
// Ill-formed parts become U+FFFD as in lossy_utf8().
std::string to_lower_unicode(std::string_view text);

// Whether `code_point` has the Unicode White_Space property (spaces, tabs, line breaks,
// U+0085, U+00A0, U+2028, U+3000, ...; not U+200B).
bool is_unicode_whitespace(char32_t code_point);

// `text` without the leading and trailing characters that are Unicode white space.
std::string_view trim_unicode_whitespace(std::string_view text);

// The number of characters (Unicode scalar values) of `text`; each ill-formed part counts as
// one, as lossy_utf8() would replace it.
std::size_t count_utf8_characters(std::string_view text);

// The first `count` characters of `text` (all of it when it has fewer).
std::string_view first_utf8_characters(std::string_view text, std::size_t count);

// The last `count` characters of `text` (all of it when it has fewer).
std::string_view last_utf8_characters(std::string_view text, std::size_t count);

// The maximal runs of `text` made of letters (the Alphabetic property) and numbers (general
// categories Nd, Nl and No), in order; every other character separates runs and is dropped.
// The views point into `text`.
std::vector<std::string_view> letter_and_number_runs(std::string_view text);

}  // namespace vellumo
