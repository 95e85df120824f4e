/*
 * Compares files with the fixed model names and supplies the one fixed model path.
 * is_benchmarked_nemotron tests the size as well as the name, since a name alone does not show
 * which file it is.
 */
#include "engine/model_files/pinned_model_files.h"

#include "base/build_settings.h"
#include "core/ascii_case.h"
#include "core/settings/path_text.h"
#include "platform/files/known_folders.h"

namespace vellumo::engine {

namespace {
// The constant is 64 bits wide because the limits built from it exceed 32 bits: 19 GiB is
// 20,401,094,656 bytes.
constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;
constexpr std::string_view kBenchmarkFolder = "C:\\Vellumo-Benchmark\\Nemotron-74B\\";
}  // namespace

bool file_name_is(const std::filesystem::path& path, std::string_view name) {
  return core::equals_ignoring_ascii_case(core::path_to_utf8_lossy(path.filename()), name);
}

bool is_benchmarked_nemotron(const std::filesystem::path& path, std::uint64_t size_bytes) {
  // A name that is not valid text gets U+FFFD, which never matches the ASCII name.
  return size_bytes >= 19 * kGiB && size_bytes <= 22 * kGiB &&
         file_name_is(path, kNemotronBoltFile);
}

std::filesystem::path benchmarked_nemotron_path() {
  if (build_settings::test_hooks) {
    // An unset variable falls through to the fixed path below.
    if (auto path = platform::env_value("VELLUMO_TEST_NEMOTRON_PATH")) {
      return core::path_from_utf8(*path);
    }
  }
  return core::path_from_utf8(std::string(kBenchmarkFolder) + std::string(kNemotronBoltFile));
}

}  // namespace vellumo::engine
