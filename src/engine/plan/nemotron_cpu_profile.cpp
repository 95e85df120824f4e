/*
 * Joins an exact context match with the file test of is_benchmarked_nemotron; the context is
 * compared first, so another context skips that test.
 */
#include "engine/plan/nemotron_cpu_profile.h"

#include "engine/model_files/pinned_model_files.h"

namespace vellumo::engine {

namespace {
constexpr std::uint32_t kProfileContext = 65536;
}  // namespace

bool is_nemotron74b_cpu_profile(const std::filesystem::path& model_path, std::uint64_t size_bytes,
                                std::uint32_t context_tokens) {
  return context_tokens == kProfileContext && is_benchmarked_nemotron(model_path, size_bytes);
}

}  // namespace vellumo::engine
