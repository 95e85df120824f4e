#pragma once
// Reading the GGUF model format from the front of a file: the header, the metadata value
// types, strings, and passing over values without reading them. Shared by every GGUF reader.
//
// Every length or count taken from the file is checked against its bound before any memory is
// reserved for it, and values that are passed over are skipped by moving the read position,
// so a reader touches only what it needs of a file of tens of gigabytes.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <istream>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "base/error.h"

namespace vellumo::catalog {

// Metadata value type codes of the GGUF format; codes above kGgufFloat64 are invalid.
inline constexpr std::uint32_t kGgufUint32 = 4;
inline constexpr std::uint32_t kGgufInt32 = 5;
inline constexpr std::uint32_t kGgufString = 8;
inline constexpr std::uint32_t kGgufArray = 9;
inline constexpr std::uint32_t kGgufUint64 = 10;
inline constexpr std::uint32_t kGgufInt64 = 11;
inline constexpr std::uint32_t kGgufFloat64 = 12;

// The width in bytes of one value of a fixed-width type; none for a string, an array or an
// invalid code.
std::optional<std::uint64_t> gguf_fixed_width(std::uint32_t type);

// The text of a short read, as the platform's reader words it.
inline constexpr const char* kShortReadText = "failed to fill whole buffer";

// What precedes the elements of an ARRAY value.
// The most metadata entries a model file may declare.
inline constexpr std::uint64_t kMaxGgufEntries = 100'000;

struct GgufArrayHead {
  std::uint32_t element_type = 0;
  std::uint64_t count = 0;  // not bounded here
};

// What precedes the value of a metadata entry.
struct GgufEntryHead {
  std::string key;  // valid UTF-8
  std::uint32_t type = 0;
};

struct GgufHeader {
  std::uint32_t version = 0;       // 2 or 3
  std::uint64_t tensor_count = 0;  // not bounded here
  std::uint64_t entry_count = 0;   // not bounded here
};

// Little-endian reads and skips on an open stream; each call advances the read position past
// what it consumed. Not thread-safe; one per open file.
class GgufStream {
 public:
  // REQUIRES: `in` outlives this object and was opened in binary mode.
  explicit GgufStream(std::istream& in) : in_(in) {}

  // Exactly 4 or 8 bytes as an unsigned number. Error: kShortReadText.
  Result<std::uint32_t> read_u32();
  Result<std::uint64_t> read_u64();

  // Exactly `size` bytes. Error: kShortReadText.
  Result<std::string> read_bytes(std::uint64_t size);

  // A string: a u64 length, then the bytes (any bytes). Errors: "Suspicious GGUF string
  // length" above 16 MiB (exactly 16 MiB is read), "Incomplete GGUF metadata: <why>" when the
  // bytes are cut short.
  Result<std::string> read_string();

  // Moves the position forward by `count` bytes without reading them; past the end of the
  // file is not an error (the next read fails). Error: the refused move.
  Result<void> skip_bytes(std::uint64_t count);

  // Passes over one value of `type`: fixed widths by one move; strings by their length (above
  // 64 MiB: "Suspicious GGUF metadata string"); arrays by their element type and count (above
  // 4,000,000: "Suspicious GGUF metadata array"), fixed-width elements in one move and other
  // elements one by one, nested arrays without recursion. Error for a type above 12:
  // "Unsupported GGUF metadata type <type>".
  Result<void> skip_value(std::uint32_t type);

  // An integer value: UINT32 and UINT64 as they are, INT32 and INT64 with a negative value as 0.
  // Any other type is passed over with skip_value() and answers none.
  Result<std::optional<std::uint64_t>> read_int_value(std::uint32_t type);

  // The rest of an ARRAY value (its element type and count come next): the list of its
  // elements when they are UINT32, INT32, UINT64 or INT64 (read as read_int_value() does),
  // none after passing over the elements of any other type. Error above 100,000 elements:
  // "Suspicious GGUF metadata array".
  Result<std::optional<std::vector<std::uint64_t>>> read_int_array();

  // The element type and count of an ARRAY value; short reads give kShortReadText.
  Result<GgufArrayHead> read_array_head();
  // The same, refusing a count above `max_count` with `too_many`.
  Result<GgufArrayHead> read_array_head(std::uint64_t max_count, std::string_view too_many);

  // The key (read_string(); not UTF-8: "Invalid GGUF metadata key") and the value type of a
  // metadata entry.
  Result<GgufEntryHead> read_entry_head();

  // Magic "GGUF" ("Invalid GGUF header"), version 2 or 3 ("Unsupported GGUF header version
  // <version>"), tensor count and metadata entry count; short reads give kShortReadText.
  Result<GgufHeader> read_header();
  // read_header(), refusing more than kMaxGgufEntries metadata entries or more than
  // `max_tensors` tensors with "Suspicious GGUF metadata entry count".
  Result<GgufHeader> read_bounded_header(std::uint64_t max_tensors = UINT64_MAX);

  // The current read position in bytes from the start; may lie past the end of the file
  // after a skip.
  std::uint64_t position();

 private:
  // Passes over one value; an array of non-fixed elements is left on `pending` as
  // (element type, elements still to pass).
  Result<void> skip_one(std::uint32_t type,
                        std::vector<std::pair<std::uint32_t, std::uint64_t>>& pending);

  std::istream& in_;
};

// Opens `path` for reading in binary mode. Error: `prefix` followed by the system's reason.
Result<std::ifstream> open_gguf_file(const std::filesystem::path& path, std::string_view prefix);

// Opens `path` and answers read(stream, file length). Errors: `open_prefix` followed by the
// system's reason when the file cannot be opened, the system's reason alone when its length
// cannot be read, or what `read` answers.
template <class Read>
auto read_gguf_file(const std::filesystem::path& path, std::string_view open_prefix, Read read)
    -> decltype(read(std::declval<std::istream&>(), std::uint64_t{})) {
  auto in = open_gguf_file(path, open_prefix);
  if (!in) {
    return fail(in.error());
  }
  std::error_code error;
  const auto length = std::filesystem::file_size(path, error);
  if (error) {
    return fail(error.message());
  }
  return read(*in, static_cast<std::uint64_t>(length));
}

}  // namespace vellumo::catalog
