/*
 * Compares just the last part of a path with a known file name, ignoring ASCII case.
 */
#include "engine/pinned_model_files.h"

#include "core/ascii_case.h"
#include "core/path_text.h"

namespace vellumo::engine {

bool file_name_is(const std::filesystem::path& path, std::string_view name) {
  return core::equals_ignoring_ascii_case(core::path_to_utf8_lossy(path.filename()), name);
}

}  // namespace vellumo::engine
