#pragma once
// vl-settings.json: the Vision settings kept across runs, pretty-printed, with the API key
// stored only in its protected form.
#include <filesystem>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "base/error.h"
#include "core/records/vl_config.h"

namespace vellumo::chat {

// %LOCALAPPDATA%\Vellumo\vl-settings.json, or vl-settings.json in "Vellumo" inside the user's
// private temporary folder without a data folder. Fails only when that folder is unsafe.
Result<std::filesystem::path> vl_settings_path();

// Reads a VlConfig from JSON (object or array form; all four members required, unknown ones
// ignored). The key is taken as found; the caller unprotects it. Error: the reader's text.
Result<VlConfig> decode_vl_config(const nlohmann::json& value);

// The settings at start-up: the file's record with its key unprotected, or the default
// (disabled, empty) when the file is missing, unreadable or does not decode.
VlConfig load_vl_settings();

// Writes `config` to the file with its key protected. Errors: "Cannot create VL settings
// folder: <why>", "Cannot serialize VL settings: <why>" (the key could not be protected),
// "Cannot save VL settings: <why>".
Result<void> write_vl_settings(const VlConfig& config);

}  // namespace vellumo::chat
