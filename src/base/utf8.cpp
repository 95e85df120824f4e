/*
 * Reads UTF-8 one sequence at a time: next_sequence() decides how many bytes belong together and
 * whether they are well-formed, and validation, lossy decoding, counting, trimming and run
 * splitting advance by the length it returns. That length is at least 1 even for ill-formed input,
 * so these loops end. cut_utf8() alone decodes nothing and looks only at continuation bits. ICU
 * supplies the character properties and the lower-casing. The functions that return views point
 * into the caller's text, which must outlive them.
 */
#include "base/utf8.h"

#include <cstdint>

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace vellumo {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD
constexpr std::size_t kMaxSequence = 4;

bool is_continuation(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

// One step of decoding: a well-formed sequence with its code point, or an ill-formed maximal
// subpart (at least one byte).
struct Sequence {
  std::size_t length;
  bool valid;
  char32_t code_point;
};

// Decodes the sequence that starts at text[pos]. REQUIRES: pos < text.size().
// The allowed range of the second byte depends on the lead byte (Unicode Table 3-7); that is
// what refuses overlong forms, surrogates and values above U+10FFFF.
Sequence next_sequence(std::string_view text, std::size_t pos) {
  // Plain char may be signed; without the cast a byte such as 0xE2 would be negative and pass as
  // ASCII below.
  const unsigned char lead = static_cast<unsigned char>(text[pos]);
  if (lead < 0x80) {
    return {1, true, lead};
  }
  std::size_t continuations = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  char32_t code_point = 0;
  // 0xC0 and 0xC1 are left out because they could only encode values below 0x80. For C3 A9 the
  // lead gives 3, and (3 << 6) | 0x29 is U+00E9.
  if (lead >= 0xC2 && lead <= 0xDF) {
    continuations = 1;
    code_point = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    continuations = 2;
    code_point = lead & 0x0F;
    // E0 9F BF would be U+07FF, which fits in two bytes, and ED A0 80 would be U+D800, a
    // surrogate.
    low = lead == 0xE0 ? 0xA0 : low;
    high = lead == 0xED ? 0x9F : high;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    continuations = 3;
    code_point = lead & 0x07;
    // F0 8F BF BF would be U+FFFF, which fits in three bytes, and F4 90 80 80 would be U+110000.
    low = lead == 0xF0 ? 0x90 : low;
    high = lead == 0xF4 ? 0x8F : high;
  } else {
    return {1, false, 0};
  }
  std::size_t length = 1;
  for (std::size_t i = 0; i < continuations; ++i) {
    if (pos + length >= text.size()) {
      return {length, false, 0};
    }
    const unsigned char byte = static_cast<unsigned char>(text[pos + length]);
    if (byte < low || byte > high) {
      // The refused byte is not counted, so the caller decodes it again as a possible start: E2 41
      // gives an ill-formed part of one byte, then "A".
      return {length, false, 0};
    }
    code_point = (code_point << 6) | (byte & 0x3F);
    ++length;
    // Only the second byte has a narrowed range; later ones may be any continuation byte.
    low = 0x80;
    high = 0xBF;
  }
  return {length, true, code_point};
}

// The length of the well-formed white-space character that ends `text`, or 0.
// REQUIRES: `text` is not empty.
std::size_t trailing_whitespace_length(std::string_view text) {
  std::size_t start = text.size() - 1;
  while (start > 0 && text.size() - start < kMaxSequence && is_continuation(text[start])) {
    --start;
  }
  const Sequence last = next_sequence(text, start);
  // Backing up may land on a character that stops short of the end. For a space followed by a
  // stray 0x80 the space decodes with length 1 of 2; without this check the stray byte would be
  // trimmed in its place.
  const bool ends_text = start + last.length == text.size();
  return last.valid && ends_text && is_unicode_whitespace(last.code_point) ? last.length : 0;
}

bool is_letter_or_number(const Sequence& sequence) {
  if (!sequence.valid) {
    return false;
  }
  const auto code_point = static_cast<UChar32>(sequence.code_point);
  if (u_hasBinaryProperty(code_point, UCHAR_ALPHABETIC)) {
    return true;
  }
  const auto category = u_charType(code_point);
  return category == U_DECIMAL_DIGIT_NUMBER || category == U_LETTER_NUMBER ||
         category == U_OTHER_NUMBER;
}

// The byte offset where character `count` of `text` begins; text.size() when it has fewer.
std::size_t offset_of_character(std::string_view text, std::size_t count) {
  std::size_t pos = 0;
  for (; pos < text.size() && count > 0; --count) {
    pos += next_sequence(text, pos).length;
  }
  return pos;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  for (std::size_t pos = 0; pos < bytes.size();) {
    const Sequence sequence = next_sequence(bytes, pos);
    if (!sequence.valid) {
      return false;
    }
    pos += sequence.length;
  }
  return true;
}

std::string_view cut_utf8(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) {
    return text;
  }
  // text[cut] is the first byte left out; back up while it continues the sequence before it.
  std::size_t cut = max_bytes;
  // text[cut] is in range because max_bytes is below the size here. For "a€" (61 E2 82 AC) and 3
  // bytes, cut goes from 3 to 1 and leaves "a". The step limit stops a long run of stray
  // continuation bytes from being dropped whole.
  for (std::size_t steps = 1; cut > 0 && steps < kMaxSequence && is_continuation(text[cut]);
       ++steps) {
    --cut;
  }
  return text.substr(0, cut);
}

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t pos = 0; pos < bytes.size();) {
    const Sequence sequence = next_sequence(bytes, pos);
    if (sequence.valid) {
      out.append(bytes.substr(pos, sequence.length));
    } else {
      out.append(kReplacement);
    }
    pos += sequence.length;
  }
  return out;
}

std::string to_lower_unicode(std::string_view text) {
  // Repairing first makes ill-formed parts follow the rule of lossy_utf8() before ICU sees the
  // text.
  const std::string clean = lossy_utf8(text);
  icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(
      icu::StringPiece(clean.data(), static_cast<std::int32_t>(clean.size())));
  // The root locale keeps the result independent of the system language; under Turkish rules "I"
  // would not become "i".
  unicode.toLower(icu::Locale::getRoot());
  std::string lower;
  unicode.toUTF8String(lower);
  return lower;
}

bool is_unicode_whitespace(char32_t code_point) {
  return u_hasBinaryProperty(static_cast<UChar32>(code_point), UCHAR_WHITE_SPACE) != 0;
}

std::string_view trim_unicode_whitespace(std::string_view text) {
  while (!text.empty()) {
    const Sequence first = next_sequence(text, 0);
    if (!first.valid || !is_unicode_whitespace(first.code_point)) {
      break;
    }
    text.remove_prefix(first.length);
  }
  // Text that was all white space is empty by now, and trailing_whitespace_length() must not be
  // called on it. An ill-formed part at either end stops the trimming there and is kept.
  while (!text.empty()) {
    const std::size_t length = trailing_whitespace_length(text);
    if (length == 0) {
      break;
    }
    text.remove_suffix(length);
  }
  return text;
}

std::size_t count_utf8_characters(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t pos = 0; pos < text.size(); ++count) {
    pos += next_sequence(text, pos).length;
  }
  return count;
}

std::string_view first_utf8_characters(std::string_view text, std::size_t count) {
  return text.substr(0, offset_of_character(text, count));
}

std::string_view last_utf8_characters(std::string_view text, std::size_t count) {
  const std::size_t total = count_utf8_characters(text);
  // The comparison also keeps total - count from wrapping below zero. For "añb" and 2, one
  // character is skipped and "ñb" remains.
  return total <= count ? text : text.substr(offset_of_character(text, total - count));
}

std::vector<std::string_view> letter_and_number_runs(std::string_view text) {
  std::vector<std::string_view> runs;
  std::size_t run_start = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    const Sequence sequence = next_sequence(text, pos);
    if (!is_letter_or_number(sequence)) {
      // Nothing is pushed between adjacent separators: in "ab, 12" the comma closes "ab" and moves
      // run_start to 3, so the space at 3 finds an empty run.
      if (pos > run_start) {
        runs.push_back(text.substr(run_start, pos - run_start));
      }
      run_start = pos + sequence.length;
    }
    pos += sequence.length;
  }
  // A run that reaches the end of the text has no separator to close it.
  if (text.size() > run_start) {
    runs.push_back(text.substr(run_start));
  }
  return runs;
}

}  // namespace vellumo
