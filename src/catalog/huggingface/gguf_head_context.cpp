/*
 * Finds a model's context length in a block of bytes from the front of a GGUF file, which may end
 * before the metadata does. One position runs through the helpers by reference; read_le() and
 * skip_bytes() move it just when the bytes they need are there. parse_gguf_head_context() steps
 * over entries until a usable value appears: what follows it is not looked at, while a cut or
 * malformed entry before it gives none. skip_gguf_head_value() and skip_array() call each other
 * for nested arrays, with `depth` as the limit.
 */
#include "catalog/huggingface/gguf_head_context.h"

#include "base/utf8.h"
#include "catalog/gguf_stream.h"

namespace vellumo::catalog {

namespace {

constexpr std::string_view kMagic = "GGUF";
constexpr std::string_view kContextKeySuffix = ".context_length";
constexpr std::size_t kEntryCountAt = 16;  // after the magic, the version and the tensor count
constexpr std::size_t kEntriesStart = 24;
constexpr std::size_t kShortestHead = 32;

// Whether `size` bytes from `position` lie inside `head` (no overflow).
bool fits(std::string_view head, std::size_t position, std::uint64_t size) {
  // Compares with what remains instead of adding: at position 24 of 40 bytes up to 16 fit, and a
  // size near 2^64 is refused where a sum could wrap.
  return position <= head.size() && size <= head.size() - position;
}

template <class T>
std::optional<T> read_le(std::string_view head, std::size_t& position) {
  if (!fits(head, position, sizeof(T))) {
    return std::nullopt;
  }
  T value = 0;
  for (std::size_t i = 0; i < sizeof(T); ++i) {
    // Widened to T before the shift, because shifts of 32 to 56 bits would be undefined on an int.
    value |= static_cast<T>(static_cast<unsigned char>(head[position + i])) << (8 * i);
  }
  position += sizeof(T);
  return value;
}

bool skip_bytes(std::string_view head, std::size_t& position, std::uint64_t size) {
  if (!fits(head, position, size)) {
    return false;
  }
  position += static_cast<std::size_t>(size);
  return true;
}

bool skip_array(std::string_view head, std::size_t& position, std::uint32_t depth) {
  const auto element_type = read_le<std::uint32_t>(head, position);
  if (!element_type) {
    return false;
  }
  const auto count = read_le<std::uint64_t>(head, position);
  // Bounds the loop below as well as the product, whose other factor is at most 8.
  if (!count || *count > kMaxHeadArrayElements) {
    return false;
  }
  if (const auto width = gguf_fixed_width(*element_type)) {
    return skip_bytes(head, position, *count * *width);
  }
  for (std::uint64_t i = 0; i < *count; ++i) {
    if (!skip_gguf_head_value(head, position, *element_type, depth + 1)) {
      return false;
    }
  }
  return true;
}

// The context length of the entry whose value starts at `position`, when it is one.
std::optional<std::uint64_t> context_value(std::string_view head, std::size_t& position,
                                           std::uint32_t type) {
  // The caller lets through just UINT32 and UINT64, so a type other than the first means 8 bytes.
  if (type == kGgufUint32) {
    return read_le<std::uint32_t>(head, position);
  }
  return read_le<std::uint64_t>(head, position);
}

}  // namespace

bool skip_gguf_head_value(std::string_view head, std::size_t& position, std::uint32_t type,
                          std::uint32_t depth) {
  if (depth > kMaxHeadDepth || type > kGgufFloat64) {
    return false;
  }
  if (const auto width = gguf_fixed_width(type)) {
    return skip_bytes(head, position, *width);
  }
  if (type == kGgufString) {
    const auto length = read_le<std::uint64_t>(head, position);
    return length && skip_bytes(head, position, *length);
  }
  return skip_array(head, position, depth);
}

std::optional<std::uint64_t> parse_gguf_head_context(std::string_view head) {
  if (!head.starts_with(kMagic)) {
    return std::nullopt;
  }
  std::size_t position = kMagic.size();
  const auto version = read_le<std::uint32_t>(head, position);
  if (!version || (*version != 2 && *version != 3)) {
    return std::nullopt;
  }
  // Jumps over the tensor count, which takes bytes 8 to 15.
  position = kEntryCountAt;
  const auto entries = read_le<std::uint64_t>(head, position);
  if (!entries || *entries == 0 || *entries > kMaxHeadEntries || head.size() < kShortestHead) {
    return std::nullopt;
  }
  position = kEntriesStart;
  for (std::uint64_t entry = 0; entry < *entries; ++entry) {
    const auto key_length = read_le<std::uint64_t>(head, position);
    if (!key_length || *key_length > kMaxHeadKeyBytes || !fits(head, position, *key_length)) {
      return std::nullopt;
    }
    const std::string_view key = head.substr(position, static_cast<std::size_t>(*key_length));
    if (!is_valid_utf8(key)) {
      return std::nullopt;
    }
    position += key.size();
    const auto type = read_le<std::uint32_t>(head, position);
    if (!type) {
      return std::nullopt;
    }
    // The suffix matches under whatever prefix the key has; with another value type the entry is
    // skipped like the rest.
    if (key.ends_with(kContextKeySuffix) && (*type == kGgufUint32 || *type == kGgufUint64)) {
      const auto value = context_value(head, position, *type);
      if (!value) {
        return std::nullopt;
      }
      // A value of 0 or above the limit does not end the search; it has been consumed, so the loop
      // goes on with the next entry.
      if (*value >= 1 && *value <= kMaxContextLength) {
        return value;
      }
    } else if (!skip_gguf_head_value(head, position, *type, 0)) {
      return std::nullopt;
    }
  }
  return std::nullopt;
}

}  // namespace vellumo::catalog
