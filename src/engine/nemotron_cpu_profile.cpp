#include "engine/nemotron_cpu_profile.h"

#include <string_view>

#include "core/ascii_case.h"
#include "core/path_text.h"

namespace vellumo::engine {

namespace {
constexpr std::string_view kModelFileName = "NVIDIA-Nemotron-3.5-Bolt-74B-A9B-24GB.gguf";
constexpr std::uint32_t kProfileContext = 65536;
constexpr std::uint64_t kGiB = 1024ULL * 1024ULL * 1024ULL;
constexpr std::uint64_t kMinSize = 19 * kGiB;
constexpr std::uint64_t kMaxSize = 22 * kGiB;
}  // namespace

bool is_nemotron74b_cpu_profile(const std::filesystem::path& model_path, std::uint64_t size_bytes,
                                std::uint32_t context_tokens) {
  if (context_tokens != kProfileContext || size_bytes < kMinSize || size_bytes > kMaxSize) {
    return false;
  }
  // A name that is not valid text gets U+FFFD, which never matches the ASCII name.
  return core::equals_ignoring_ascii_case(core::path_to_utf8_lossy(model_path.filename()),
                                          kModelFileName);
}

}  // namespace vellumo::engine
