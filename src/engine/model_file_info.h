#pragma once
// A model file as the window sees it.
#include <cstdint>
#include <filesystem>
#include <string>

#include "base/error.h"

namespace vellumo::engine {

// The chosen model lives in RuntimeState behind its own read-write lock ("Model state lock
// failed"). JSON keys in this order: "path", "name", "sizeBytes".
struct ModelFileInfo {
  std::string path;             // the GGUF file
  std::string name;             // its file name
  std::uint64_t size_bytes = 0; // "sizeBytes"

  bool operator==(const ModelFileInfo&) const = default;
};

// The record of the file at `path`: the path as lossy UTF-8 text, the file name ("model.gguf"
// when the path has none or it is not valid Unicode), and validate_gguf_model's size, or the
// file's own length when that validation fails (the failure is not reported here: callers that
// need it validate themselves). Error: "Cannot read model file: <error>" when the file's
// metadata cannot be read. Blocking file reads; any thread.
Result<ModelFileInfo> model_file_info(const std::filesystem::path& path);

}  // namespace vellumo::engine
