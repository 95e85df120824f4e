/*
 * Walks the metadata entries in file order and turns the values of eight chosen keys into
 * comparable texts. Each value is consumed in full whether wanted or not, since the next key
 * starts where it ends. read_value() settles scalars and strings and hands arrays to read_array(),
 * which streams wanted elements through FingerprintFeed, so long token lists can be compared
 * without being kept in memory. The first error ends the read, and no partial result is returned.
 */
#include "catalog/gguf_tokenizer_metadata.h"

#include <array>
#include <string_view>

#include <fmt/format.h>

#include "base/hashing.h"
#include "base/utf8.h"
#include "catalog/gguf_stream.h"

namespace vellumo::catalog {

namespace {

constexpr std::uint64_t kMaxArrayCount = 2'000'000;

constexpr std::array<std::string_view, 8> kKeysOfInterest{
    "general.architecture",        "tokenizer.ggml.model",       "tokenizer.ggml.pre",
    "tokenizer.ggml.tokens",       "tokenizer.ggml.merges",      "tokenizer.ggml.token_type",
    "tokenizer.ggml.eos_token_id", "tokenizer.ggml.bos_token_id"};

bool of_interest(std::string_view key) {
  for (const auto wanted : kKeysOfInterest) {
    if (key == wanted) {
      return true;
    }
  }
  return false;
}

// The number, not its width, decides the text: 02 00 and 02 00 00 00 both give "2". Expects at
// most 8 bytes.
std::string little_endian_hex(std::string_view bytes) {
  std::uint64_t value = 0;
  for (std::size_t i = bytes.size(); i-- > 0;) {
    value = (value << 8) | static_cast<unsigned char>(bytes[i]);
  }
  return fmt::format("{:x}", value);
}

// Feeds the array fingerprint in large pieces: one hash call per element would cost more
// than reading the element. The hash of the pieces joined is the hash of the elements.
class FingerprintFeed {
 public:
  explicit FingerprintFeed(std::uint64_t count) : hash_(SipHashKey{}) {
    pending_.reserve(kPieceBytes);
    add_length(count);
  }

  // The length goes in before the bytes, so element borders count: "ab", "c" and "a", "bc" feed
  // different input.
  void add_element(std::string_view bytes) {
    add_length(bytes.size());
    pending_.append(bytes);
    // Tested after the append, so an element is not split between pieces, and one long string can
    // take the buffer well past the piece size.
    if (pending_.size() >= kPieceBytes) {
      hash_.update(pending_);
      pending_.clear();
    }
  }

  // Call once, after the last element: it hashes the tail that stayed below the piece size.
  std::uint64_t finish() {
    hash_.update(pending_);
    return hash_.finish();
  }

 private:
  static constexpr std::size_t kPieceBytes = 64 * 1024;

  // Eight bytes, lowest first whatever the host: 3 becomes 03 followed by seven zero bytes.
  void add_length(std::uint64_t length) {
    for (int i = 0; i < 8; ++i) {
      pending_.push_back(static_cast<char>((length >> (8 * i)) & 0xFF));
    }
  }

  SipHash13Stream hash_;
  std::string pending_;
};

// The rest of an ARRAY value: its fingerprint text when `wanted`, else an empty text.
Result<std::string> read_array(GgufStream& stream, bool wanted) {
  const auto array = stream.read_array_head(kMaxArrayCount, "Suspicious GGUF tokenizer array");
  if (!array) {
    return fail(array.error());
  }
  // With nested arrays refused, an element is either of fixed width or a string, as the loop below
  // assumes.
  if (array->element_type == kGgufArray || array->element_type > kGgufFloat64) {
    return fail("Unsupported GGUF array element type");
  }
  const auto width = gguf_fixed_width(array->element_type);
  if (width && !wanted) {
    // At most 2,000,000 * 8 = 16,000,000 bytes, so the product cannot overflow.
    if (auto skipped = stream.skip_bytes(array->count * *width); !skipped) {
      return fail(skipped.error());
    }
    return std::string();
  }
  FingerprintFeed feed(array->count);
  for (std::uint64_t i = 0; i < array->count; ++i) {
    // Strings are read whole even when not wanted: their lengths are checked one by one.
    auto element = width ? stream.read_bytes(*width) : stream.read_string();
    if (!element) {
      return fail(element.error());
    }
    if (wanted) {
      feed.add_element(*element);
    }
  }
  if (!wanted) {
    return std::string();
  }
  // Three elements with a hash of 0x1f give "3:000000000000001f".
  return fmt::format("{}:{:016x}", array->count, feed.finish());
}

// One value as text when `wanted`; an empty text after passing over any other.
Result<std::string> read_value(GgufStream& stream, std::uint32_t type, bool wanted) {
  if (type > kGgufFloat64) {
    return fail("Unsupported GGUF scalar metadata type");
  }
  if (const auto width = gguf_fixed_width(type)) {
    if (!wanted) {
      if (auto skipped = stream.skip_bytes(*width); !skipped) {
        return fail(skipped.error());
      }
      return std::string();
    }
    const auto bytes = stream.read_bytes(*width);
    if (!bytes) {
      return fail(bytes.error());
    }
    return little_endian_hex(*bytes);
  }
  if (type == kGgufString) {
    const auto text = stream.read_string();
    if (!text) {
      return fail(text.error());
    }
    return wanted ? lossy_utf8(*text) : std::string();
  }
  // An array is the one type left at this point.
  return read_array(stream, wanted);
}

}  // namespace

Result<TokenizerMetadata> read_gguf_tokenizer_metadata_from(std::istream& in) {
  GgufStream stream(in);
  const auto header = stream.read_bounded_header();
  if (!header) {
    return fail(header.error());
  }
  TokenizerMetadata metadata;
  for (std::uint64_t i = 0; i < header->entry_count; ++i) {
    auto entry = stream.read_entry_head();
    if (!entry) {
      return fail(entry.error());
    }
    // Decided before the key is moved into the map below.
    const bool wanted = of_interest(entry->key);
    auto text = read_value(stream, entry->type, wanted);
    if (!text) {
      return fail(text.error());
    }
    if (wanted) {
      metadata[std::move(entry->key)] = std::move(*text);
    }
  }
  return metadata;
}

Result<TokenizerMetadata> read_gguf_tokenizer_metadata(const std::filesystem::path& path) {
  auto in = open_gguf_file(path, "Cannot open draft/target GGUF: ");
  if (!in) {
    return fail(in.error());
  }
  return read_gguf_tokenizer_metadata_from(*in);
}

}  // namespace vellumo::catalog
