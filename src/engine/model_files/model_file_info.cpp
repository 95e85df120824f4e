/*
 * Builds a model record from a path, preferring the validated model size and falling back to the
 * plain file length, so a file that fails validation can still be shown.
 */
#include "engine/model_files/model_file_info.h"

#include <system_error>

#include "core/settings/path_text.h"
#include "engine/model_files/gguf_model_check.h"
#include "engine/model_files/path_name_text.h"

namespace vellumo::engine {

Result<ModelFileInfo> model_file_info(const std::filesystem::path& path) {
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  if (ec) {
    return fail("Cannot read model file: " + ec.message());
  }
  std::uint64_t size = 0;
  if (auto validated = validate_gguf_model(path)) {
    size = *validated;
  } else if (std::filesystem::is_regular_file(status)) {
    size = std::filesystem::file_size(path, ec);
    // On failure file_size returns the largest possible value, which must not reach the record as
    // a size.
    size = ec ? 0 : size;
  }
  return ModelFileInfo{.path = core::path_to_utf8_lossy(path),
                       .name = file_name_text(path).value_or("model.gguf"),
                       .size_bytes = size};
}

}  // namespace vellumo::engine
