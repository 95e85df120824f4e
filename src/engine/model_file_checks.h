#pragma once
// The model-file checks that launch planning relies on: whether a path is a usable GGUF model
// and its size, and the vision projector beside it.
#include <cstdint>
#include <filesystem>
#include <optional>

#include "base/error.h"

namespace vellumo::engine {

// The model's size in bytes. Errors: "Cannot read GGUF model <path>: <why>", "GGUF model file
// is empty or is not a file: <path>", "Cannot open GGUF shard <path>: <why>", "Truncated GGUF
// shard <path>: <why>", "Invalid GGUF header in <path>. Re-download the affected shard.",
// "Selected model must be a .gguf file: <name>". Blocking (file metadata and 4 bytes).
Result<std::uint64_t> validate_gguf_model(const std::filesystem::path& path);

// The vision projector that belongs to the model, none when it has none. Blocking.
Result<std::optional<std::filesystem::path>> match_vision_projector(
    const std::filesystem::path& model_path);

}  // namespace vellumo::engine
