/*
 * Turns the front of a GGUF file into numbers, strings and skipped ranges. The methods share the
 * stream's read position, so calls must follow the file's order: the header, then for each entry
 * its head and its value, read or skipped in full, because the next key starts where the value
 * ends. Failures travel up as a Result; the reads bypass the istream layer, so its eof and fail
 * flags do not tell whether one succeeded.
 */
#include "catalog/gguf_stream.h"

#include <array>
#include <cerrno>
#include <limits>
#include <utility>

#include "base/utf8.h"

namespace vellumo::catalog {

namespace {

constexpr std::uint64_t kMiB = 1024ULL * 1024ULL;
constexpr std::uint64_t kMaxStringBytes = 16 * kMiB;
// Skipping a string takes no memory for it, so this bound can exceed the one for reading: a 20 MiB
// string passes skip_value() but is refused by read_string().
constexpr std::uint64_t kMaxSkippedStringBytes = 64 * kMiB;
constexpr std::uint64_t kMaxSkippedArrayCount = 4'000'000;
constexpr std::uint64_t kMaxIntArrayCount = 100'000;
constexpr std::uint64_t kScratchBytes = 256;

// Indexed by type code; 0 marks the two types without a fixed width, string (8) and array (9).
// Code 4 gives 4 bytes, code 10 gives 8.
constexpr std::array<std::uint64_t, 13> kFixedWidths{1, 1, 2, 2, 4, 4, 4, 1, 0, 0, 8, 8, 8};

// Reads go straight to the stream's buffer: the istream layer's sentries cost more than the
// few bytes of most reads.
template <class T>
Result<T> read_little_endian(std::istream& in) {
  std::array<unsigned char, sizeof(T)> bytes{};
  const auto got = in.rdbuf()->sgetn(reinterpret_cast<char*>(bytes.data()),
                                     static_cast<std::streamsize>(bytes.size()));
  if (got != static_cast<std::streamsize>(bytes.size())) {
    return fail(kShortReadText);
  }
  T value = 0;
  // Starts at the last byte, the most significant one, so the result does not depend on the host's
  // byte order: 02 01 00 00 becomes 0x0102, which is 258.
  for (std::size_t i = bytes.size(); i-- > 0;) {
    value = static_cast<T>((value << 8) | bytes[i]);
  }
  return value;
}

// Negative numbers become 0. A 32-bit value arrives zero-extended, so it must be narrowed before
// its sign shows: 0xFFFFFFFF is -1 as an int32_t and gives 0, but would stay 4294967295 if cast
// straight to int64_t.
std::uint64_t signed_or_zero(std::uint64_t raw, std::uint32_t type) {
  if (type == kGgufInt32) {
    const auto value = static_cast<std::int32_t>(static_cast<std::uint32_t>(raw));
    return value < 0 ? 0 : static_cast<std::uint64_t>(value);
  }
  if (type == kGgufInt64) {
    const auto value = static_cast<std::int64_t>(raw);
    return value < 0 ? 0 : static_cast<std::uint64_t>(value);
  }
  return raw;
}

}  // namespace

std::optional<std::uint64_t> gguf_fixed_width(std::uint32_t type) {
  if (type >= kFixedWidths.size() || kFixedWidths[type] == 0) {
    return std::nullopt;
  }
  return kFixedWidths[type];
}

Result<std::uint32_t> GgufStream::read_u32() { return read_little_endian<std::uint32_t>(in_); }

Result<std::uint64_t> GgufStream::read_u64() { return read_little_endian<std::uint64_t>(in_); }

Result<std::string> GgufStream::read_bytes(std::uint64_t size) {
  // The full size is allocated before a byte is read, so a caller must first bound a size taken
  // from the file, as read_string() does.
  std::string bytes(static_cast<std::size_t>(size), '\0');
  const auto got = in_.rdbuf()->sgetn(bytes.data(), static_cast<std::streamsize>(size));
  if (static_cast<std::uint64_t>(got) != size) {
    return fail(kShortReadText);
  }
  return bytes;
}

Result<std::string> GgufStream::read_string() {
  const auto length = read_u64();
  if (!length) {
    return fail(length.error());
  }
  if (*length > kMaxStringBytes) {
    return fail("Suspicious GGUF string length");
  }
  auto bytes = read_bytes(*length);
  if (!bytes) {
    return fail("Incomplete GGUF metadata: " + bytes.error());
  }
  return bytes;
}

Result<void> GgufStream::skip_bytes(std::uint64_t count) {
  if (count == 0) {
    return {};
  }
  // Short moves inside what the stream has already buffered are copied past instead of
  // sought: no system call, which keeps a vocabulary of many short strings cheap to pass.
  std::streambuf& buffer = *in_.rdbuf();
  const std::streamsize buffered = buffer.in_avail();
  // in_avail() can answer -1, so the sign is tested before the cast, which would turn -1 into a
  // huge count.
  if (count <= kScratchBytes && buffered > 0 && count <= static_cast<std::uint64_t>(buffered)) {
    std::array<char, kScratchBytes> scratch;
    buffer.sgetn(scratch.data(), static_cast<std::streamsize>(count));
    return {};
  }
  // A larger count would turn negative in the cast below and move the position backwards.
  if (count > static_cast<std::uint64_t>(std::numeric_limits<std::streamoff>::max())) {
    return fail("failed to seek");
  }
  if (buffer.pubseekoff(static_cast<std::streamoff>(count), std::ios::cur, std::ios::in) ==
      std::streampos(std::streamoff(-1))) {
    return fail("failed to seek");
  }
  return {};
}

Result<void> GgufStream::skip_one(std::uint32_t type,
                                  std::vector<std::pair<std::uint32_t, std::uint64_t>>& pending) {
  if (type > kGgufFloat64) {
    return fail("Unsupported GGUF metadata type " + std::to_string(type));
  }
  if (const auto width = gguf_fixed_width(type)) {
    return skip_bytes(*width);
  }
  if (type == kGgufString) {
    const auto length = read_u64();
    if (!length) {
      return fail(length.error());
    }
    if (*length > kMaxSkippedStringBytes) {
      return fail("Suspicious GGUF metadata string");
    }
    return skip_bytes(*length);
  }
  const auto array = read_array_head();
  if (!array) {
    return fail(array.error());
  }
  if (array->count > kMaxSkippedArrayCount) {
    return fail("Suspicious GGUF metadata array");
  }
  // One move covers the elements; with the count bounded first, the product stays at or below
  // 4,000,000 * 8 = 32,000,000 bytes and cannot overflow.
  if (const auto width = gguf_fixed_width(array->element_type)) {
    return skip_bytes(array->count * *width);
  }
  // Left for skip_value() to walk, since an element's size is known once its own length or head is
  // read. An empty array adds no work.
  if (array->count > 0) {
    pending.emplace_back(array->element_type, array->count);
  }
  return {};
}

Result<void> GgufStream::skip_value(std::uint32_t type) {
  // Arrays of strings or arrays are walked with an explicit list of the arrays still open, so
  // deep nesting costs heap in proportion to the bytes read, never stack.
  std::vector<std::pair<std::uint32_t, std::uint64_t>> pending;
  if (auto skipped = skip_one(type, pending); !skipped) {
    return skipped;
  }
  // The innermost open array is at the back and is finished first, which keeps to file order. For
  // two string arrays inside an array, (9, 2) becomes (9, 1) with (8, n) on top; after n strings
  // that pair is popped and the second inner array is read.
  while (!pending.empty()) {
    if (pending.back().second == 0) {
      pending.pop_back();
      continue;
    }
    // The countdown and the copy of the type come before skip_one(), which may append to `pending`
    // and move its storage; a reference to the back element would then dangle.
    --pending.back().second;
    const std::uint32_t element_type = pending.back().first;
    if (auto skipped = skip_one(element_type, pending); !skipped) {
      return skipped;
    }
  }
  return {};
}

Result<std::optional<std::uint64_t>> GgufStream::read_int_value(std::uint32_t type) {
  if (type == kGgufUint32 || type == kGgufInt32) {
    const auto value = read_u32();
    if (!value) {
      return fail(value.error());
    }
    return signed_or_zero(*value, type);
  }
  if (type == kGgufUint64 || type == kGgufInt64) {
    const auto value = read_u64();
    if (!value) {
      return fail(value.error());
    }
    return signed_or_zero(*value, type);
  }
  if (auto skipped = skip_value(type); !skipped) {
    return fail(skipped.error());
  }
  return std::optional<std::uint64_t>();
}

Result<std::optional<std::vector<std::uint64_t>>> GgufStream::read_int_array() {
  const auto array = read_array_head();
  if (!array) {
    return fail(array.error());
  }
  if (array->count > kMaxIntArrayCount) {
    return fail("Suspicious GGUF metadata array");
  }
  const std::uint32_t type = array->element_type;
  const bool integers =
      type == kGgufUint32 || type == kGgufInt32 || type == kGgufUint64 || type == kGgufInt64;
  std::vector<std::uint64_t> values;
  if (integers) {
    values.reserve(static_cast<std::size_t>(array->count));
  }
  for (std::uint64_t i = 0; i < array->count; ++i) {
    if (!integers) {
      if (auto skipped = skip_value(type); !skipped) {
        return fail(skipped.error());
      }
      continue;
    }
    const auto value = read_int_value(type);
    if (!value) {
      return fail(value.error());
    }
    // The inner optional holds a value here: `integers` admits just the four types for which
    // read_int_value() returns a number.
    values.push_back(**value);
  }
  // An empty integer array therefore answers an empty list, while an empty string array answers
  // none.
  if (!integers) {
    return std::optional<std::vector<std::uint64_t>>();
  }
  return std::optional(std::move(values));
}

Result<GgufArrayHead> GgufStream::read_array_head() {
  const auto element_type = read_u32();
  if (!element_type) {
    return fail(element_type.error());
  }
  const auto count = read_u64();
  if (!count) {
    return fail(count.error());
  }
  return GgufArrayHead{*element_type, *count};
}

Result<GgufArrayHead> GgufStream::read_array_head(std::uint64_t max_count,
                                                  std::string_view too_many) {
  auto array = read_array_head();
  if (array && array->count > max_count) {
    return fail(std::string(too_many));
  }
  return array;
}

Result<GgufEntryHead> GgufStream::read_entry_head() {
  auto key = read_string();
  if (!key) {
    return fail(key.error());
  }
  if (!is_valid_utf8(*key)) {
    return fail("Invalid GGUF metadata key");
  }
  const auto type = read_u32();
  if (!type) {
    return fail(type.error());
  }
  return GgufEntryHead{std::move(*key), *type};
}

Result<GgufHeader> GgufStream::read_bounded_header(std::uint64_t max_tensors) {
  auto header = read_header();
  if (header && (header->tensor_count > max_tensors || header->entry_count > kMaxGgufEntries)) {
    return fail("Suspicious GGUF metadata entry count");
  }
  return header;
}

Result<GgufHeader> GgufStream::read_header() {
  const auto magic = read_bytes(4);
  if (!magic) {
    return fail(magic.error());
  }
  if (*magic != "GGUF") {
    return fail("Invalid GGUF header");
  }
  GgufHeader header;
  const auto version = read_u32();
  if (!version) {
    return fail(version.error());
  }
  if (*version != 2 && *version != 3) {
    return fail("Unsupported GGUF header version " + std::to_string(*version));
  }
  header.version = *version;
  const auto tensors = read_u64();
  if (!tensors) {
    return fail(tensors.error());
  }
  const auto entries = read_u64();
  if (!entries) {
    return fail(entries.error());
  }
  header.tensor_count = *tensors;
  header.entry_count = *entries;
  return header;
}

Result<std::ifstream> open_gguf_file(const std::filesystem::path& path, std::string_view prefix) {
  // Opening a stream need not set errno, so a stale value is cleared first and ENOENT stands in
  // when no reason was left.
  errno = 0;
  std::ifstream in(path, std::ios::binary);
  if (!in.is_open()) {
    const int reason = errno != 0 ? errno : ENOENT;
    return fail(std::string(prefix) + std::generic_category().message(reason));
  }
  return in;
}

std::uint64_t GgufStream::position() {
  // A move by zero reports the position without changing it. A refused one yields the largest
  // number, which a check against a file length sees as past the end.
  const auto at = in_.rdbuf()->pubseekoff(0, std::ios::cur, std::ios::in);
  return at < 0 ? std::numeric_limits<std::uint64_t>::max() : static_cast<std::uint64_t>(at);
}

}  // namespace vellumo::catalog
