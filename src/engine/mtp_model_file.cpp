/*
 * Recognises sidecar files by name alone, on lower-cased copies of the file name and of the parent
 * folder's name.
 */
#include "engine/mtp_model_file.h"

#include <string>

#include "core/ascii_case.h"
#include "core/path_text.h"

namespace vellumo::engine {

namespace {

std::string lower_name(const std::filesystem::path& path) {
  std::string name = core::path_to_utf8_lossy(path.filename());
  for (char& c : name) {
    c = core::ascii_lower(c);
  }
  return name;
}

}  // namespace

bool is_mtp_model_file(const std::filesystem::path& path) {
  const std::string name = lower_name(path);
  constexpr std::size_t kPrefix = 4;  // "mtp-" or "mtp_"
  const bool sidecar_name = (name.starts_with("mtp-") || name.starts_with("mtp_")) &&
                            name.size() > kPrefix && name.ends_with(".gguf");
  // The folder rule stands alone: in a folder named MTP, a file called model.gguf matches too.
  return sidecar_name || lower_name(path.parent_path()) == "mtp";
}

}  // namespace vellumo::engine
