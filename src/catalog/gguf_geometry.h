#pragma once
// The sizes of a GGUF model's pieces, read from its metadata and tensor infos without loading
// it: layers, expert tensor bytes, everything else, and the KV-cache bytes of one token.
#include <cstdint>
#include <filesystem>
#include <istream>
#include <utility>
#include <vector>

#include "base/error.h"

namespace vellumo::catalog {

// All sizes in bytes; sums and products saturate at the largest unsigned value.
struct GgufGeometry {
  // (layer index, bytes of its tensors whose name after "blk.<n>." contains "exps"), for the
  // layers that have such bytes, ascending by layer.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> expert_layers;
  std::uint64_t layer_count = 0;         // the declared block count, or the distinct layers named
  std::uint64_t expert_bytes = 0;        // the sum over expert_layers
  std::uint64_t trunk_bytes = 0;         // every other tensor, inside the layers or not
  std::uint64_t kv_bytes_per_token = 0;  // keys and values at 2 bytes per element, all layers

  bool operator==(const GgufGeometry&) const = default;
};

// Reads the geometry of the GGUF file at `path`: header, metadata and tensor infos, never the
// tensor data. Tensor sizes are the distances between consecutive data offsets, the last one
// up to the end of the file. Errors: "Cannot inspect GGUF layout: <why>" when the file cannot
// be opened, the system's text when its length cannot be read or a number is cut short
// ("failed to fill whole buffer"), "Invalid GGUF header", "Unsupported GGUF header version
// <n>", "Suspicious GGUF metadata entry count" (more than 200,000 tensors or 100,000
// entries), the string, skip and array texts of GgufStream, "Invalid GGUF metadata key",
// "Invalid GGUF tensor name", "Invalid GGUF tensor dimensions" (more than 8), "GGUF declares
// no layers". Blocking; any thread.
Result<GgufGeometry> read_gguf_geometry(const std::filesystem::path& path);

// The same on an open stream of `file_length` bytes, positioned at its start.
Result<GgufGeometry> read_gguf_geometry_from(std::istream& in, std::uint64_t file_length);

}  // namespace vellumo::catalog
