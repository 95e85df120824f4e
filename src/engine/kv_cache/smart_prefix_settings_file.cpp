/*
 * Keeps the on/off preference of smart prefix prefill in a small JSON file. Loading treats the
 * feature as on unless the file clearly says otherwise, so it reports no errors, while saving
 * passes every failure back to the caller.
 */
#include "engine/kv_cache/smart_prefix_settings_file.h"

#include <nlohmann/json.hpp>

#include "base/json_strict.h"
#include "base/json_write.h"
#include "core/settings/app_paths.h"
#include "core/settings/settings_io.h"

namespace vellumo::engine {

Result<std::filesystem::path> smart_prefix_settings_path() {
  auto dir = core::app_data_dir_or_temp();
  if (!dir) {
    return dir;
  }
  return *dir / "smart-prefix-settings.json";
}

bool load_smart_prefix_enabled() {
  auto path = smart_prefix_settings_path();
  if (!path) {
    return true;
  }
  auto bytes = core::read_settings_file(*path);
  if (!bytes) {
    return true;
  }
  auto value = parse_strict(*bytes);
  if (!value || !value->is_object()) {
    return true;
  }
  auto enabled = value->find("enabled");
  // Only a real boolean false switches off: {"enabled": false} gives false, while {} and
  // {"enabled": 0} give true.
  return enabled == value->end() || !enabled->is_boolean() || enabled->get<bool>();
}

Result<void> save_smart_prefix_enabled(bool enabled) {
  auto path = smart_prefix_settings_path();
  if (!path) {
    return fail("Cannot create preferences folder: " + path.error());
  }
  // Loading never creates the folder, so the first save may have to.
  if (auto made = core::create_parent_folder(*path); !made) {
    return fail("Cannot create preferences folder: " + made.error());
  }
  const nlohmann::json record = {{"enabled", enabled}};
  // The record replaces the whole file, so any other member stored there would be lost.
  if (auto written = core::replace_file(*path, to_compact(record)); !written) {
    return fail("Cannot store Smart Prefix Prefill preference: " + written.error());
  }
  return {};
}

}  // namespace vellumo::engine
