#pragma once
// A model file as the window sees it.
#include <cstdint>
#include <filesystem>
#include <string>

#include "base/error.h"

#include "core/records/model_file_info.h"

namespace vellumo::engine {

// The record of the file at `path`: the path as lossy UTF-8 text, the file name ("model.gguf"
// when the path has none or it is not valid Unicode), and validate_gguf_model's size, or the
// file's own length when that validation fails (the failure is not reported here: callers that
// need it validate themselves). Error: "Cannot read model file: <error>" when the file's
// metadata cannot be read. Blocking file reads; any thread.
Result<ModelFileInfo> model_file_info(const std::filesystem::path& path);

}  // namespace vellumo::engine
