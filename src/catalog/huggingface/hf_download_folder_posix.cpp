#include "catalog/huggingface/hf_download_path.h"

namespace vellumo::catalog {

bool is_absolute_download_folder(std::string_view folder) { return folder.starts_with('/'); }

}  // namespace vellumo::catalog
