/*
 * Walks the metadata entries of a GGUF file for an expert count and passes over the other values
 * by their size. Every value has to be consumed exactly, since the next entry head follows
 * directly. String lengths are checked against a limit before the bytes are skipped. The answer
 * stays empty when no matching key holds 2 or more.
 */
#include "catalog/gguf_moe_metadata.h"

#include <string>
#include <string_view>

#include "catalog/gguf_stream.h"

namespace vellumo::catalog {

namespace {

constexpr std::uint64_t kMaxStringBytes = 16ULL * 1024ULL * 1024ULL;
constexpr std::uint64_t kMaxArrayCount = 2'000'000;
constexpr std::string_view kExpertCountSuffix = ".expert_count";

// A string's length, refused above 16 MiB with `too_long`, then its bytes passed over.
Result<void> skip_string(GgufStream& stream, const char* too_long) {
  const auto length = stream.read_u64();
  if (!length) {
    return fail(length.error());
  }
  if (*length > kMaxStringBytes) {
    return fail(too_long);
  }
  return stream.skip_bytes(*length);
}

Result<void> skip_array(GgufStream& stream) {
  const auto array = stream.read_array_head(kMaxArrayCount, "Suspicious GGUF metadata array");
  if (!array) {
    return fail(array.error());
  }
  // Arrays inside arrays are refused, so skipping never recurses.
  if (array->element_type == kGgufArray || array->element_type > kGgufFloat64) {
    return fail("Unsupported GGUF array element type " + std::to_string(array->element_type));
  }
  if (const auto width = gguf_fixed_width(array->element_type)) {
    // The widest GGUF scalar has 8 bytes, so with kMaxArrayCount elements the product is at most
    // 16,000,000 and can't overflow.
    return stream.skip_bytes(array->count * *width);
  }
  // Fixed-width types have returned and nested arrays were refused, which leaves strings, each
  // with its own length to read.
  for (std::uint64_t i = 0; i < array->count; ++i) {
    if (auto skipped = skip_string(stream, "Suspicious GGUF metadata array string"); !skipped) {
      return skipped;
    }
  }
  return {};
}

Result<void> skip_entry_value(GgufStream& stream, std::uint32_t type) {
  if (type > kGgufFloat64) {
    return fail("Unsupported GGUF metadata type " + std::to_string(type));
  }
  if (const auto width = gguf_fixed_width(type)) {
    return stream.skip_bytes(*width);
  }
  if (type == kGgufString) {
    return skip_string(stream, "Suspicious GGUF metadata string");
  }
  // An array is the one type left here.
  return skip_array(stream);
}

Result<std::uint64_t> read_expert_count(GgufStream& stream, std::uint32_t type) {
  if (type == kGgufUint32 || type == kGgufInt32) {
    const auto raw = stream.read_u32();
    if (!raw) {
      return fail(raw.error());
    }
    // The bits are read as unsigned; without this check an int32 of -1 would be reported as
    // 4294967295 experts.
    if (type == kGgufInt32 && static_cast<std::int32_t>(*raw) < 0) {
      return fail("Negative GGUF expert count");
    }
    return *raw;
  }
  if (type == kGgufUint64 || type == kGgufInt64) {
    const auto raw = stream.read_u64();
    if (!raw) {
      return fail(raw.error());
    }
    if (type == kGgufInt64 && static_cast<std::int64_t>(*raw) < 0) {
      return fail("Negative GGUF expert count");
    }
    return *raw;
  }
  return fail("Unsupported GGUF expert_count type " + std::to_string(type));
}

}  // namespace

Result<std::optional<std::uint64_t>> read_gguf_moe_metadata_from(std::istream& in,
                                                                 std::uint64_t file_length) {
  GgufStream stream(in);
  const auto header = stream.read_bounded_header();
  if (!header) {
    return fail(header.error());
  }
  std::optional<std::uint64_t> experts;
  for (std::uint64_t i = 0; i < header->entry_count; ++i) {
    const auto entry = stream.read_entry_head();
    if (!entry) {
      return fail(entry.error());
    }
    if (std::string_view(entry->key).ends_with(kExpertCountSuffix)) {
      const auto count = read_expert_count(stream, entry->type);
      if (!count) {
        return fail(count.error());
      }
      // A count of 0 or 1 is ignored and does not clear an earlier one: 8 followed by 1 stays 8,
      // while 8 followed by 4 gives 4.
      if (*count >= 2) {
        experts = *count;
      }
    } else if (auto skipped = skip_entry_value(stream, entry->type); !skipped) {
      return fail(skipped.error());
    }
    // Checked after each entry, so the walk stops once declared lengths lead beyond the file. A
    // position equal to file_length is fine, as an entry may end on the last byte.
    if (stream.position() > file_length) {
      return fail("Truncated GGUF metadata");
    }
  }
  return experts;
}

Result<std::optional<std::uint64_t>> read_gguf_moe_metadata(const std::filesystem::path& path) {
  return read_gguf_file(path, "Cannot inspect GGUF MoE metadata: ", read_gguf_moe_metadata_from);
}

}  // namespace vellumo::catalog
