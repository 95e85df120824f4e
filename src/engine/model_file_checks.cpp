#include "engine/model_file_checks.h"

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <string>
#include <system_error>

#include "core/ascii_case.h"
#include "core/path_text.h"

namespace vellumo::engine {

namespace {

std::string text_of(const std::filesystem::path& path) { return core::path_to_utf8_lossy(path); }

Result<void> check_gguf_magic(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in.is_open()) {
    return fail("Cannot open GGUF shard " + text_of(path) + ": " +
                std::generic_category().message(errno));
  }
  char magic[4] = {};
  in.read(magic, sizeof(magic));
  if (in.gcount() != sizeof(magic)) {
    return fail("Truncated GGUF shard " + text_of(path) + ": failed to fill whole buffer");
  }
  if (std::string_view(magic, sizeof(magic)) != "GGUF") {
    return fail("Invalid GGUF header in " + text_of(path) + ". Re-download the affected shard.");
  }
  return {};
}

}  // namespace

Result<std::uint64_t> validate_gguf_model(const std::filesystem::path& path) {
  std::error_code error;
  const auto status = std::filesystem::status(path, error);
  if (error) {
    return fail("Cannot read GGUF model " + text_of(path) + ": " + error.message());
  }
  const auto size =
      std::filesystem::is_regular_file(status) ? std::filesystem::file_size(path, error) : 0;
  if (error || size == 0) {
    return fail("GGUF model file is empty or is not a file: " + text_of(path));
  }
  if (auto magic = check_gguf_magic(path); !magic) {
    return fail(magic.error());
  }
  const std::string name = text_of(path.filename());
  const std::string_view extension =
      std::string_view(name).substr(name.size() - std::min<std::size_t>(name.size(), 5));
  if (!core::equals_ignoring_ascii_case(extension, ".gguf")) {
    return fail("Selected model must be a .gguf file: " + text_of(path.filename()));
  }
  return static_cast<std::uint64_t>(size);
}

Result<std::optional<std::filesystem::path>> match_vision_projector(const std::filesystem::path&) {
  return std::optional<std::filesystem::path>();
}

}  // namespace vellumo::engine
