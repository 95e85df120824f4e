#pragma once
// virtual-gpu.json: the virtual-GPU settings and the benchmark samples, in one pretty-printed
// document, read once at start-up (migrating files older than settings version 1) and
// rewritten whole on every change.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "core/records/vgpu_config.h"

namespace vellumo::gpu {

// The settings version this build writes. Files without one (version 0) get migrated.
inline constexpr std::uint32_t kVgpuSettingsVersion = 1;

// The content of virtual-gpu.json. JSON keys in this order: "config", "benchmarks",
// "settingsVersion"; missing keys take these defaults.
struct VirtualGpuSettingsFile {
  VgpuConfig config;
  std::vector<BenchmarkSample> benchmarks;
  std::uint32_t settings_version = 0;
};

// %LOCALAPPDATA%\Vellumo\virtual-gpu.json, or the same name in "Vellumo" inside the user's
// private temporary folder without a data folder. Fails only when that folder is unsafe.
Result<std::filesystem::path> vgpu_settings_path();

// Success, or the first broken rule: "GPU mode must be single, hybrid, auto, cpu-ram or
// gtx-ram"; "Invalid thermal thresholds: recovery < warning <= critical (60–90°C)" (unless
// 60 <= critical <= 90, recovery >= 45, recovery < critical, recovery <= warning <= critical);
// "Idle unload must be between 0 and 240 minutes".
Result<void> validate_vgpu_config(const VgpuConfig& config);

// Reads a VgpuConfig from JSON; every missing key takes its default, unknown keys are ignored.
// Errors: a wrong type, a negative, fractional or too large number (the reader's text).
Result<VgpuConfig> decode_vgpu_config(const nlohmann::json& value);

// {"mode": ..., "thermalProtection": ..., ...} in declared order.
nlohmann::ordered_json vgpu_config_to_json(const VgpuConfig& config);

// Reads the file's text (one JSON object, a repeated key refused, only white space after it).
// Error: the reader's text.
Result<VirtualGpuSettingsFile> decode_vgpu_settings_file(std::string_view text);

// The file's text: pretty-printed, every key written, "ttftMs" null when absent.
std::string serialize_vgpu_settings_file(const VirtualGpuSettingsFile& file);

// What start-up puts into RuntimeState.
struct LoadedVgpuSettings {
  VgpuConfig config;
  std::vector<BenchmarkSample> benchmarks;  // in file order, not shortened
};

// Reads the file at start-up. A missing, unreadable, malformed or invalid file gives the
// default settings and no samples, silently, and is left untouched. A file without a settings
// version has idle unload 10 turned into 0 and is rewritten at once with version 1 (a failed
// rewrite is ignored); a file with any version is used as read. Never fails.
LoadedVgpuSettings load_vgpu_settings();

// The same settings as load_vgpu_settings(), without rewriting a file that needs migration:
// the migrated values hold in memory only. Never writes; never fails.
LoadedVgpuSettings read_vgpu_settings();

// Writes `file` whole. Errors: "Cannot create GPU settings folder: <why>",
// "Cannot save GPU settings: <why>". (Encoding cannot fail: the writer replaces invalid UTF-8.)
Result<void> save_vgpu_settings(const VirtualGpuSettingsFile& file);

}  // namespace vellumo::gpu
