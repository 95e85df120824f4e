#include "agents/continuity/supervisor_settings.h"

#include <array>

#include "core/settings/settings_io.h"

namespace vellumo::agents {

const RecordShape<SupervisorSettings>& json_record_shape(std::type_identity<SupervisorSettings>) {
  static constexpr std::array fields = {
      field_may_be_absent<&SupervisorSettings::enabled>("enabled")};
  static constexpr RecordShape<SupervisorSettings> shape{.name = "SupervisorSettings",
                                                         .fields = fields,
                                                         .refuses_unknown_keys = true,
                                                         .has_array_form = false};
  return shape;
}

bool supervisor_enabled_in(std::string_view file_bytes) {
  const auto settings = read_json_record<SupervisorSettings>(file_bytes);
  return settings && settings->enabled;
}

bool load_supervisor_settings(const std::filesystem::path& continuity_folder) {
  const auto bytes = core::read_settings_file(continuity_folder / kSupervisorSettingsFileName);
  return bytes && supervisor_enabled_in(*bytes);
}

}  // namespace vellumo::agents
