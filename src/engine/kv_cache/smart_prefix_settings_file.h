#pragma once
// smart-prefix-settings.json: whether idle prefix prefill is switched on. One compact JSON
// object {"enabled": true|false}; the feature is on unless the file says false.
#include <filesystem>

#include "base/error.h"

namespace vellumo::engine {

// %LOCALAPPDATA%\Vellumo\smart-prefix-settings.json, or the same name in "Vellumo" inside the
// user's private temporary folder without a data folder. Fails only when that folder is unsafe.
Result<std::filesystem::path> smart_prefix_settings_path();

// The stored switch: false only when the file is a JSON object whose "enabled" is false; true
// for a missing or unreadable file, invalid JSON, or a missing or non-boolean "enabled".
bool load_smart_prefix_enabled();

// Stores the switch. Errors: "Cannot create preferences folder: <why>",
// "Cannot store Smart Prefix Prefill preference: <why>".
Result<void> save_smart_prefix_enabled(bool enabled);

}  // namespace vellumo::engine
