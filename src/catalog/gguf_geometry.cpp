/*
 * Works out how a GGUF file's bytes divide between expert tensors and the rest, and what one token
 * costs in the KV cache. The stream is read strictly forwards: header, metadata, tensor infos; the
 * position reached then tells where the tensor data starts. GeometryKeys carries the metadata to
 * the end, where the alignment fixes that start and the other values feed kv_bytes_per_token().
 * Tensor sizes are not computed from dimensions and types but from the gaps between sorted
 * offsets. A failed read at any stage ends the work with its error.
 */
#include "catalog/gguf_geometry.h"

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/plus_decimal.h"
#include "base/saturating.h"
#include "base/utf8.h"
#include "catalog/gguf_stream.h"

namespace vellumo::catalog {

namespace {

constexpr std::uint64_t kMaxTensors = 200'000;
constexpr std::uint32_t kMaxDimensions = 8;
// Elements take 2 bytes each, and doubling 2^63 or more would wrap past 64 bits.
constexpr std::uint64_t kKvOverflow = 1ULL << 63;

// The metadata values the geometry needs; each slot keeps the last value read for it.
struct GeometryKeys {
  std::uint64_t alignment = 32;
  std::vector<std::uint64_t> kv_heads_per_layer;
  // Optional, because an absent value leads to a fallback while a declared 0 is used as it is,
  // except that a block count of 0 counts as absent.
  std::optional<std::uint64_t> block_count, head_count, kv_head_count, key_length, value_length,
      embedding_length;
};

// One tensor info as far as the geometry needs it.
struct TensorEntry {
  std::uint64_t offset = 0;
  std::optional<std::uint64_t> layer;  // none for a tensor outside the layers
  bool expert = false;
};

struct LayerBytes {
  std::uint64_t expert = 0;
  std::uint64_t other = 0;
};

// "blk.12.ffn_down_exps.weight" is an expert tensor of layer 12. A name without the prefix,
// without a second dot or without a parsable number between them belongs to no layer and can't be
// an expert tensor.
TensorEntry classify_tensor(std::string_view name, std::uint64_t offset) {
  TensorEntry entry{.offset = offset};
  constexpr std::string_view kPrefix = "blk.";
  if (!name.starts_with(kPrefix)) {
    return entry;
  }
  const auto rest = name.substr(kPrefix.size());
  const auto dot = rest.find('.');
  if (dot == std::string_view::npos) {
    return entry;
  }
  entry.layer = parse_plus_decimal(rest.substr(0, dot));
  entry.expert = entry.layer && rest.substr(dot + 1).find("exps") != std::string_view::npos;
  return entry;
}

// Reads one value into `slot` when the file gives one; leaves it otherwise.
Result<void> read_int_into(GgufStream& stream, std::uint32_t type,
                           std::optional<std::uint64_t>& slot) {
  // The outer result tells whether reading worked, the inner optional whether there was an integer
  // to take.
  const auto value = stream.read_int_value(type);
  if (!value) {
    return fail(value.error());
  }
  if (*value) {
    slot = *value;
  }
  return {};
}

Result<void> read_kv_heads(GgufStream& stream, std::uint32_t type, GeometryKeys& keys) {
  if (type != kGgufArray) {
    return read_int_into(stream, type, keys.kv_head_count);
  }
  auto list = stream.read_int_array();
  if (!list) {
    return fail(list.error());
  }
  if (*list) {
    keys.kv_heads_per_layer = std::move(**list);
  }
  return {};
}

// Each branch has to consume the value whole, or the next entry head would be read from the middle
// of it. Keys are matched by suffix because they begin with the architecture's name, as in
// "llama.block_count". An alignment of another type than uint32 matches no suffix, is skipped, and
// leaves the default in place.
Result<void> read_entry_value(GgufStream& stream, std::string_view key, std::uint32_t type,
                              GeometryKeys& keys) {
  if (key == "general.alignment" && type == kGgufUint32) {
    const auto value = stream.read_u32();
    if (!value) {
      return fail(value.error());
    }
    keys.alignment = *value;
    return {};
  }
  if (key.ends_with(".block_count")) {
    return read_int_into(stream, type, keys.block_count);
  }
  if (key.ends_with(".attention.head_count_kv")) {
    return read_kv_heads(stream, type, keys);
  }
  if (key.ends_with(".attention.head_count")) {
    return read_int_into(stream, type, keys.head_count);
  }
  if (key.ends_with(".attention.key_length")) {
    return read_int_into(stream, type, keys.key_length);
  }
  if (key.ends_with(".attention.value_length")) {
    return read_int_into(stream, type, keys.value_length);
  }
  if (key.ends_with(".embedding_length")) {
    return read_int_into(stream, type, keys.embedding_length);
  }
  return stream.skip_value(type);
}

Result<GeometryKeys> read_metadata(GgufStream& stream, std::uint64_t entry_count) {
  GeometryKeys keys;
  for (std::uint64_t i = 0; i < entry_count; ++i) {
    const auto entry = stream.read_entry_head();
    if (!entry) {
      return fail(entry.error());
    }
    if (auto read = read_entry_value(stream, entry->key, entry->type, keys); !read) {
      return fail(read.error());
    }
  }
  return keys;
}

Result<TensorEntry> read_tensor_info(GgufStream& stream) {
  const auto name = stream.read_string();
  if (!name) {
    return fail(name.error());
  }
  if (!is_valid_utf8(*name)) {
    return fail("Invalid GGUF tensor name");
  }
  const auto dimensions = stream.read_u32();
  if (!dimensions) {
    return fail(dimensions.error());
  }
  if (*dimensions > kMaxDimensions) {
    return fail("Invalid GGUF tensor dimensions");
  }
  // Dimensions and element type are read only to move the stream on to the offset.
  for (std::uint32_t d = 0; d < *dimensions; ++d) {
    if (const auto size = stream.read_u64(); !size) {
      return fail(size.error());
    }
  }
  if (const auto element_type = stream.read_u32(); !element_type) {
    return fail(element_type.error());
  }
  const auto offset = stream.read_u64();
  if (!offset) {
    return fail(offset.error());
  }
  return classify_tensor(*name, *offset);
}

Result<std::vector<TensorEntry>> read_tensor_infos(GgufStream& stream, std::uint64_t tensor_count) {
  std::vector<TensorEntry> tensors;
  // The reservation relies on the header read having bounded the count by kMaxTensors.
  tensors.reserve(static_cast<std::size_t>(tensor_count));
  for (std::uint64_t i = 0; i < tensor_count; ++i) {
    auto tensor = read_tensor_info(stream);
    if (!tensor) {
      return fail(tensor.error());
    }
    tensors.push_back(*tensor);
  }
  return tensors;
}

// Sizes the tensors by the distance to the next data offset and adds them up per layer.
GgufGeometry sum_tensor_bytes(std::vector<TensorEntry> tensors, std::uint64_t data_size) {
  // With offsets 0, 100, 100 and 250 bytes of data the sizes are 100, 0 and 150. The stable sort
  // keeps file order among equal offsets, so which of them gets the bytes is settled. Padding
  // between tensors counts towards the tensor before it.
  std::stable_sort(tensors.begin(), tensors.end(),
                   [](const TensorEntry& a, const TensorEntry& b) { return a.offset < b.offset; });
  GgufGeometry geometry;
  std::map<std::uint64_t, LayerBytes> layers;
  for (std::size_t i = 0; i < tensors.size(); ++i) {
    const std::uint64_t end = i + 1 < tensors.size() ? tensors[i + 1].offset : data_size;
    // An offset beyond the data gives size 0 instead of a wrapped difference.
    const std::uint64_t size = end > tensors[i].offset ? end - tensors[i].offset : 0;
    if (!tensors[i].layer) {
      geometry.trunk_bytes = saturating_add(geometry.trunk_bytes, size);
      continue;
    }
    // The lookup creates the layer even for a tensor of size 0, so it still counts in
    // layers.size().
    auto& bytes = layers[*tensors[i].layer];
    auto& sum = tensors[i].expert ? bytes.expert : bytes.other;
    sum = saturating_add(sum, size);
  }
  // The map iterates by ascending index, which gives expert_layers its order.
  for (const auto& [index, bytes] : layers) {
    geometry.trunk_bytes = saturating_add(geometry.trunk_bytes, bytes.other);
    if (bytes.expert > 0) {
      geometry.expert_layers.emplace_back(index, bytes.expert);
      geometry.expert_bytes = saturating_add(geometry.expert_bytes, bytes.expert);
    }
  }
  geometry.layer_count = layers.size();
  return geometry;
}

// With 8 KV heads, 32 layers, 32 heads and an embedding length of 4096: 8 * 32 = 256 heads in all,
// key length 4096 / 32 = 128, value length the same, so 256 * 256 = 65536 elements and 131072
// bytes.
std::uint64_t kv_bytes_per_token(const GeometryKeys& keys, std::uint64_t layer_count) {
  std::uint64_t kv_heads = 0;
  // A per-layer list already covers the layers, so it is summed and not multiplied by layer_count.
  // It takes precedence over a single number.
  if (!keys.kv_heads_per_layer.empty()) {
    for (const auto heads : keys.kv_heads_per_layer) {
      kv_heads = saturating_add(kv_heads, heads);
    }
  } else if (keys.kv_head_count) {
    kv_heads = saturating_multiply(*keys.kv_head_count, layer_count);
  } else if (keys.head_count) {
    kv_heads = saturating_multiply(*keys.head_count, layer_count);
  }
  std::uint64_t key_length = 0;
  if (keys.key_length) {
    key_length = *keys.key_length;
  } else if (keys.embedding_length && keys.head_count) {
    // max() guards against dividing by a declared head count of 0.
    key_length = *keys.embedding_length / std::max<std::uint64_t>(*keys.head_count, 1);
  }
  const std::uint64_t value_length = keys.value_length.value_or(key_length);
  const std::uint64_t per_head = saturating_add(key_length, value_length);
  const std::uint64_t elements = saturating_multiply(kv_heads, per_head);
  // This also catches an element count that has already saturated.
  if (elements >= kKvOverflow) {
    return ~0ULL;
  }
  return elements * 2;
}

}  // namespace

Result<GgufGeometry> read_gguf_geometry_from(std::istream& in, std::uint64_t file_length) {
  GgufStream stream(in);
  const auto header = stream.read_bounded_header(kMaxTensors);
  if (!header) {
    return fail(header.error());
  }
  const auto keys = read_metadata(stream, header->entry_count);
  if (!keys) {
    return fail(keys.error());
  }
  auto tensors = read_tensor_infos(stream, header->tensor_count);
  if (!tensors) {
    return fail(tensors.error());
  }
  // An alignment of 0 would make the remainder below a division by zero.
  const std::uint64_t alignment = keys->alignment == 0 ? 1 : keys->alignment;
  const std::uint64_t position = stream.position();
  // At position 1000 with alignment 32 the padding is 32 - 8 = 24, so data starts at 1024. The
  // outer remainder turns 32 into 0 when the position is already aligned.
  const std::uint64_t padding = (alignment - position % alignment) % alignment;
  const std::uint64_t data_start = saturating_add(position, padding);
  const std::uint64_t data_size = file_length > data_start ? file_length - data_start : 0;
  auto geometry = sum_tensor_bytes(std::move(*tensors), data_size);
  // The declared count replaces the count of layers named by tensors, and must do so before the KV
  // size is computed from it.
  if (keys->block_count && *keys->block_count != 0) {
    geometry.layer_count = *keys->block_count;
  }
  if (geometry.layer_count == 0) {
    return fail("GGUF declares no layers");
  }
  geometry.kv_bytes_per_token = kv_bytes_per_token(*keys, geometry.layer_count);
  return geometry;
}

Result<GgufGeometry> read_gguf_geometry(const std::filesystem::path& path) {
  return read_gguf_file(path, "Cannot inspect GGUF layout: ", read_gguf_geometry_from);
}

}  // namespace vellumo::catalog
