/*
 * Scales a 16-bit KV size to another element type in integer arithmetic, so fractions of a byte
 * are dropped.
 */
#include "engine/plan/kv_cache_size.h"

#include "base/saturating.h"

namespace vellumo::engine {

std::uint64_t kv_cache_f16_units(std::uint32_t tokens, std::uint64_t per_token_f16,
                                 std::string_view kv_type) {
  const std::uint64_t units = saturating_multiply(tokens, per_token_f16);
  if (kv_type == "f32") {
    return saturating_multiply(units, 2);
  }
  // Multiplying before the shift keeps precision: 1000 units give 17000 >> 5 = 531, while shifting
  // first would give 31 × 17 = 527.
  if (kv_type == "q8_0") {
    return saturating_multiply(units, 17) >> 5;
  }
  if (kv_type == "q4_0" || kv_type == "q4_1" || kv_type == "iq4_nl") {
    return saturating_multiply(units, 9) >> 5;
  }
  return units;
}

std::optional<std::uint64_t> kv_bytes_for_context(std::optional<catalog::GgufGeometry> geometry,
                                                  std::uint32_t tokens, std::string_view kv_type) {
  if (!geometry) {
    return std::nullopt;
  }
  return kv_cache_f16_units(tokens, geometry->kv_bytes_per_token, kv_type);
}

}  // namespace vellumo::engine
