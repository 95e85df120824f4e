#pragma once
// selected-model.txt (the model file the user chose) and autoload-saved-model.txt (whether the
// saved model is brought back at start). Both files are read again at every call.
#include <filesystem>
#include <optional>

#include "base/error.h"

namespace vellumo::core {

// The selected model file: the file's UTF-8 text with surrounding white space trimmed, when
// it names something that exists. None without a data folder, for a missing, unreadable,
// non-UTF-8 or empty file, or a path that no longer exists.
std::optional<std::filesystem::path> load_selected_model_path();

// Stores `path` as UTF-8 text (unrepresentable characters as U+FFFD), no line break.
// Errors: "Local app directory unavailable", "Cannot prepare model selection directory: <why>",
// "Cannot save model selection: <why>".
Result<void> save_selected_model_path(const std::filesystem::path& path);

// False only when the file was read and its trimmed text is exactly "0"; true otherwise
// (no data folder, missing or unreadable file, "1", "false", "00", ...).
bool autoload_saved_model_enabled();

// Stores "1" or "0". Errors: "Local app directory unavailable",
// "Cannot prepare autoload state directory: <why>", "Cannot save autoload setting: <why>".
Result<void> save_autoload_saved_model(bool enabled);

}  // namespace vellumo::core
