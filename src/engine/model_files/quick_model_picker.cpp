/*
 * Judges a file by its name, its parent folder's name and the given size alone, running the name
 * checks on a lower-cased copy; nothing is opened.
 */
#include "engine/model_files/quick_model_picker.h"

#include "core/ascii_case.h"
#include "engine/model_files/gguf_shard_name.h"
#include "engine/model_files/mtp_model_files.h"
#include "engine/model_files/path_name_text.h"

namespace vellumo::engine {

bool is_listable_main_gguf(const std::filesystem::path& path, std::uint64_t size_bytes) {
  auto name = file_name_text(path);
  // Takes the whole path because the parent folder's name counts too.
  if (!name || is_mtp_model_file(path)) {
    return false;
  }
  for (char& c : *name) {
    c = core::ascii_lower(c);
  }
  return has_gguf_extension(*name) && !name->starts_with("mmproj") &&
         !name->contains("-00002-of-") && !name->contains("-00003-of-") &&
         size_bytes >= kSmallestPickerModel && size_bytes <= kLargestPickerModel;
}

}  // namespace vellumo::engine
