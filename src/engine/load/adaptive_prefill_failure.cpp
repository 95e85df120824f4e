/*
 * Sorts a load error by its opening words: one prefix is enough alone, the other also needs a sign
 * of an allocation failure in the text.
 */
#include "engine/load/adaptive_prefill_failure.h"

#include <algorithm>
#include <array>
#include <string>

#include "core/ascii_case.h"

namespace vellumo::engine {

namespace {

// The length of "llama-server exited with ", the shorter prefix, so the size check rejects no text
// that could match.
constexpr std::size_t kShortestClassified = 25;

bool names_an_allocation_failure(std::string_view error) {
  std::string lower(error);
  // Only this copy is lowered; the prefixes are compared case-sensitively.
  std::ranges::transform(lower, lower.begin(), core::ascii_lower);
  constexpr std::array<std::string_view, 4> kSigns{"out of memory", "failed to allocate",
                                                   "cuda error", "bad_alloc"};
  return std::ranges::any_of(
      kSigns, [&](std::string_view sign) { return lower.find(sign) != std::string::npos; });
}

}  // namespace

bool classify_adaptive_prefill_failure(std::string_view error) {
  if (error.size() < kShortestClassified) {
    return false;
  }
  if (error.starts_with("Adaptive prefill admission lost during launch:")) {
    return true;
  }
  return error.starts_with("llama-server exited with ") && names_an_allocation_failure(error);
}

}  // namespace vellumo::engine
