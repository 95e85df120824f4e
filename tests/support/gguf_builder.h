#pragma once
// Builds GGUF files byte by byte for the readers' tests, benches and fuzz seeds: real layouts
// and hostile ones (claimed counts and lengths that the bytes do not hold).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vellumo::testing {

// Little-endian encodings of the format's pieces.
std::string gguf_u32(std::uint32_t value);
std::string gguf_u64(std::uint64_t value);
std::string gguf_str(std::string_view text);  // u64 length, then the bytes

// One metadata entry: key, type code, encoded value.
std::string gguf_entry(std::string_view key, std::uint32_t type, std::string_view value);
std::string gguf_u32_entry(std::string_view key, std::uint32_t value);
std::string gguf_string_entry(std::string_view key, std::string_view value);
// An ARRAY entry of STRING elements.
std::string gguf_strings_entry(std::string_view key, const std::vector<std::string>& values);
// An ARRAY entry of UINT32 elements.
std::string gguf_u32s_entry(std::string_view key, const std::vector<std::uint32_t>& values);

// One tensor info with one dimension and element type 0.
std::string gguf_tensor(std::string_view name, std::uint64_t offset);

// The metadata of a small "qwen3moe" model with a complete tokenizer, so that a draft model with
// the same entries passes the pairing checks.
std::vector<std::string> tokenized_model_entries();

struct GgufBuilder {
  std::uint32_t version = 3;
  std::vector<std::string> entries;              // encoded entries, in file order
  std::vector<std::string> tensors;              // encoded tensor infos, in file order
  std::uint64_t alignment = 32;                  // the padding before the data section
  std::uint64_t data_bytes = 0;                  // zero bytes of tensor data after the padding
  std::optional<std::uint64_t> claimed_entries;  // the count written instead of entries.size()
  std::optional<std::uint64_t> claimed_tensors;  // likewise for tensors

  // The whole file.
  std::string bytes() const;
};

}  // namespace vellumo::testing
