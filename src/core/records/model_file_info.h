#pragma once
// A model file as the window sees it.
#include <cstdint>
#include <string>

namespace vellumo::engine {

// The chosen model lives in RuntimeState behind its own read-write lock ("Model state lock
// failed"). JSON keys in this order: "path", "name", "sizeBytes".
struct ModelFileInfo {
  std::string path;             // the GGUF file
  std::string name;             // its file name
  std::uint64_t size_bytes = 0; // "sizeBytes"

  bool operator==(const ModelFileInfo&) const = default;
};

}  // namespace vellumo::engine
