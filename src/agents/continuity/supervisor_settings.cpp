#include "agents/continuity/supervisor_settings.h"

#include <array>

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

}  // namespace vellumo::agents
