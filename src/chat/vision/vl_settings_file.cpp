/*
 * Loads and saves the Vision settings as one JSON record. Loading goes through path, bytes, strict
 * parse, decode and key unprotection, and a failure in any step before the last gives the default
 * config instead of an error. Saving protects the key first and names the stage that failed.
 * decode_vl_config leaves the key in its stored form, so a caller has to unprotect it once before
 * use.
 */
#include "chat/vision/vl_settings_file.h"

#include <nlohmann/json.hpp>

#include "base/json_strict.h"
#include "base/json_write.h"
#include "chat/vision/vl_key_storage.h"
#include "core/settings/app_paths.h"
#include "core/settings/settings_io.h"

namespace vellumo::chat {

Result<std::filesystem::path> vl_settings_path() {
  auto dir = core::app_data_dir_or_temp();
  if (!dir) {
    return dir;
  }
  return *dir / "vl-settings.json";
}

Result<VlConfig> decode_vl_config(const nlohmann::json& value) {
  return read_record(value, [](RecordReader& r) {
    // The number after each name is the member's position in the array form, so [true, "e", "k",
    // "m"] fills enabled, endpoint, api_key and model in that order.
    return VlConfig{.enabled = r.field<bool>("enabled", 0),
                    .endpoint = r.field<std::string>("endpoint", 1),
                    .api_key = r.field<std::string>("apiKey", 2),
                    .model = r.field<std::string>("model", 3)};
  });
}

VlConfig load_vl_settings() {
  auto path = vl_settings_path();
  if (!path) {
    return VlConfig{};
  }
  auto bytes = core::read_settings_file(*path);
  if (!bytes) {
    return VlConfig{};
  }
  auto value = parse_strict(*bytes);
  if (!value) {
    return VlConfig{};
  }
  auto config = decode_vl_config(*value);
  if (!config) {
    return VlConfig{};
  }
  config->api_key = unprotect_vl_key(config->api_key);
  return *config;
}

Result<void> write_vl_settings(const VlConfig& config) {
  auto path = vl_settings_path();
  if (!path) {
    return fail("Cannot create VL settings folder: " + path.error());
  }
  if (auto made = core::create_parent_folder(*path); !made) {
    return fail("Cannot create VL settings folder: " + made.error());
  }
  // This comes before the file is replaced, so a key that cannot be protected leaves the earlier
  // settings in place.
  auto stored_key = protect_vl_key(config.api_key);
  if (!stored_key) {
    return fail("Cannot serialize VL settings: " + stored_key.error());
  }
  // An ordered object keeps the insertion order below; a plain json object would sort the keys and
  // put "apiKey" first.
  nlohmann::ordered_json record;
  record["enabled"] = config.enabled;
  record["endpoint"] = config.endpoint;
  record["apiKey"] = *stored_key;
  record["model"] = config.model;
  if (auto written = core::replace_file(*path, to_pretty(record)); !written) {
    return fail("Cannot save VL settings: " + written.error());
  }
  return {};
}

}  // namespace vellumo::chat
