#pragma once
// The supervisor's switch, the file supervisor.json in the continuity folder: made by hand or by
// an outside tool, only ever read here.
#include <filesystem>
#include <string_view>
#include <type_traits>

#include "base/json_text/json_record_reader.h"

namespace vellumo::agents {

// The one continuity record that refuses unknown keys; it has no array form.
struct SupervisorSettings {
  bool enabled = false;
};

const RecordShape<SupervisorSettings>& json_record_shape(std::type_identity<SupervisorSettings>);

// `enabled` from the file's bytes; false when they are not a SupervisorSettings record (not
// JSON, not an object, an unknown or repeated key, a non-bool `enabled`). Reports nothing.
bool supervisor_enabled_in(std::string_view file_bytes);

// The settings file's name in the continuity folder.
inline constexpr std::string_view kSupervisorSettingsFileName = "supervisor.json";

// `enabled` of `<continuity_folder>/supervisor.json`, read afresh: false when the file is
// missing, unreadable or not a SupervisorSettings record. Blocking (one small file read).
bool load_supervisor_settings(const std::filesystem::path& continuity_folder);

}  // namespace vellumo::agents
