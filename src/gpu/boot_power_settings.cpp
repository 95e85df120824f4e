/*
 * Reads one text field from a settings file, going from path to bytes to strict JSON to field; a
 * failure at any step gives an empty text, not an error.
 */
#include "gpu/boot_power_settings.h"

#include <nlohmann/json.hpp>

#include "base/json_strict.h"
#include "core/settings/app_paths.h"
#include "core/settings/settings_io.h"

namespace vellumo::gpu {

std::string load_pinned_gpu_uuid() {
  const auto path = core::app_data_file("p100-boot-power.json");
  // Without a data folder there is no path to read, so that case and an unreadable file meet in
  // one check.
  const auto bytes = path ? core::read_settings_file(*path) : std::nullopt;
  if (!bytes) {
    return {};
  }
  const auto value = parse_strict(*bytes);
  if (!value || !value->is_object()) {
    return {};
  }
  const auto uuid = value->find("pinnedGpuUuid");
  if (uuid == value->end()) {
    return {};
  }
  return json_as<std::string>(*uuid).value_or(std::string());
}

}  // namespace vellumo::gpu
