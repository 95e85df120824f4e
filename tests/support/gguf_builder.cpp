/*
 * Composes encoded pieces by string concatenation: the integer encoder feeds the length-prefixed
 * strings, both feed the entries and tensor infos, and GgufBuilder::bytes joins header, entries,
 * tensor infos, padding and data. Nothing is checked on the way, so a wrong type code or a false
 * count reaches the file as given.
 */
#include "support/gguf_builder.h"

namespace vellumo::testing {

namespace {

template <class T>
std::string little_endian(T value) {
  std::string bytes(sizeof(T), '\0');
  for (std::size_t i = 0; i < sizeof(T); ++i) {
    // Shifting the value, not copying its memory, makes the order independent of the host: 0x0102
    // as a u32 gives 02 01 00 00.
    bytes[i] = static_cast<char>((static_cast<std::uint64_t>(value) >> (8 * i)) & 0xFF);
  }
  return bytes;
}

}  // namespace

std::string gguf_u32(std::uint32_t value) { return little_endian(value); }

std::string gguf_u64(std::uint64_t value) { return little_endian(value); }

std::string gguf_str(std::string_view text) { return gguf_u64(text.size()) + std::string(text); }

std::string gguf_entry(std::string_view key, std::uint32_t type, std::string_view value) {
  return gguf_str(key) + gguf_u32(type) + std::string(value);
}

std::string gguf_u32_entry(std::string_view key, std::uint32_t value) {
  return gguf_entry(key, 4, gguf_u32(value));
}

std::string gguf_string_entry(std::string_view key, std::string_view value) {
  return gguf_entry(key, 8, gguf_str(value));
}

std::string gguf_strings_entry(std::string_view key, const std::vector<std::string>& values) {
  // An array's value is the element type (8, string), a u64 count, then the elements without types
  // of their own.
  std::string array = gguf_u32(8) + gguf_u64(values.size());
  for (const auto& value : values) {
    array += gguf_str(value);
  }
  return gguf_entry(key, 9, array);
}

std::string gguf_u32s_entry(std::string_view key, const std::vector<std::uint32_t>& values) {
  std::string array = gguf_u32(4) + gguf_u64(values.size());
  for (const auto value : values) {
    array += gguf_u32(value);
  }
  return gguf_entry(key, 9, array);
}

std::string gguf_tensor(std::string_view name, std::uint64_t offset) {
  return gguf_str(name) + gguf_u32(1) + gguf_u64(1) + gguf_u32(0) + gguf_u64(offset);
}

std::string GgufBuilder::bytes() const {
  // The tensor count precedes the entry count, although the entries themselves come first.
  std::string file = "GGUF" + gguf_u32(version) +
                     gguf_u64(claimed_tensors.value_or(tensors.size())) +
                     gguf_u64(claimed_entries.value_or(entries.size()));
  for (const auto& entry : entries) {
    file += entry;
  }
  for (const auto& tensor : tensors) {
    file += tensor;
  }
  // Alignment 0 would divide by zero below; a step of 1 adds no padding.
  const std::uint64_t step = alignment == 0 ? 1 : alignment;
  // With step 32, a size of 70 gets (32 - 6) % 32 = 26 zeros; the outer remainder gives a size of
  // 64 none instead of 32.
  file.append(static_cast<std::size_t>((step - file.size() % step) % step), '\0');
  file.append(static_cast<std::size_t>(data_bytes), '\0');
  return file;
}

std::vector<std::string> tokenized_model_entries() {
  return {gguf_string_entry("general.architecture", "qwen3moe"),
          gguf_string_entry("tokenizer.ggml.model", "gpt2"),
          gguf_string_entry("tokenizer.ggml.pre", "qwen2"),
          gguf_strings_entry("tokenizer.ggml.tokens", {"a", "b", "c", "d"}),
          gguf_strings_entry("tokenizer.ggml.merges", {"a b"}),
          gguf_strings_entry("tokenizer.ggml.token_type", {"1"}),
          gguf_u32_entry("tokenizer.ggml.eos_token_id", 2)};
}

}  // namespace vellumo::testing
