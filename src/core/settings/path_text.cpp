/*
 * Converts between file paths and UTF-8 text. Of the two ways out of a path, one replaces what
 * UTF-8 cannot show and the other refuses it with an error. The replacing one picks its converter
 * at compile time from the path's character type.
 */
#include "core/settings/path_text.h"

#include <exception>
#include <type_traits>

#include "base/utf8.h"

namespace vellumo::core {

namespace {

// Writes a lead byte with the top bits, then six bits a byte: U+20AC becomes E2 82 AC. Surrogates
// are not filtered here, so the caller must replace them first.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// UTF-16 to UTF-8 with U+FFFD for every unpaired surrogate.
template <class Wide>
std::string utf16_to_utf8_lossy(const Wide& text) {
  constexpr char32_t kReplacement = 0xFFFD;
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char32_t unit = static_cast<char16_t>(text[i]);
    const bool high = unit >= 0xD800 && unit <= 0xDBFF;
    const bool low = unit >= 0xDC00 && unit <= 0xDFFF;
    // A high unit at the end, or before a unit that is not low, is replaced alone: D83D 0041 gives
    // U+FFFD, then "A".
    if (high && i + 1 < text.size()) {
      const char32_t next = static_cast<char16_t>(text[i + 1]);
      if (next >= 0xDC00 && next <= 0xDFFF) {
        // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. The extra step of `i` keeps the low
        // half from being read again as unpaired.
        append_utf8(out, 0x10000 + ((unit - 0xD800) << 10) + (next - 0xDC00));
        ++i;
        continue;
      }
    }
    append_utf8(out, (high || low) ? kReplacement : unit);
  }
  return out;
}

// A path's native text (bytes on POSIX, UTF-16 on Windows) as UTF-8. A template, so that only
// the branch of the system's own text type is compiled.
template <class Native>
std::string native_to_utf8_lossy(const Native& text) {
  if constexpr (std::is_same_v<typename Native::value_type, char>) {
    return lossy_utf8(text);
  } else {
    return utf16_to_utf8_lossy(text);
  }
}

}  // namespace

std::string path_to_utf8_lossy(const std::filesystem::path& path) {
  return native_to_utf8_lossy(path.native());
}

std::filesystem::path path_from_utf8(std::string_view text) {
  // The char8_t string makes the path constructor read UTF-8; plain char text would be read in the
  // system's narrow encoding.
  return std::filesystem::path(
      std::u8string(reinterpret_cast<const char8_t*>(text.data()), text.size()));
}

Result<std::string> path_to_window_text(const std::filesystem::path& path) {
  constexpr const char* kInvalid = "path contains invalid UTF-8 characters";
  std::u8string bytes;
  try {
    bytes = path.u8string();  // converts from UTF-16 on Windows; may refuse bad surrogates
  } catch (const std::exception&) {
    return fail(kInvalid);
  }
  std::string text(bytes.begin(), bytes.end());
  // On POSIX u8string copies the bytes unchecked, so bad UTF-8 is caught here and not by the
  // exception.
  if (!is_valid_utf8(text)) {
    return fail(kInvalid);
  }
  return text;
}

}  // namespace vellumo::core
