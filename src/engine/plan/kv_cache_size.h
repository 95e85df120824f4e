#pragma once
// The size of a KV cache by its element type.
#include <cstdint>
#include <optional>
#include <string_view>

#include "catalog/gguf_geometry.h"

namespace vellumo::engine {

// `tokens` × `per_token_f16` (bytes at 16-bit precision, saturating) scaled to `kv_type`:
// "f32" ×2, "q8_0" ×17/32, "q4_0", "q4_1" and "iq4_nl" ×9/32, any other type (compared
// exactly) ×1. The scaling saturates too. Pure.
std::uint64_t kv_cache_f16_units(std::uint32_t tokens, std::uint64_t per_token_f16,
                                 std::string_view kv_type);

// The KV bytes of `tokens` tokens of the model whose geometry is given; none without one.
std::optional<std::uint64_t> kv_bytes_for_context(std::optional<catalog::GgufGeometry> geometry,
                                                  std::uint32_t tokens, std::string_view kv_type);

}  // namespace vellumo::engine
