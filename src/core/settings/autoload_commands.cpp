/*
 * Answers the window's two commands for the autoload switch, reading and saving it through the
 * model selection files; both reply with the same one-key object.
 */
#include "core/settings/autoload_commands.h"

#include "base/json_strict.h"
#include "core/settings/model_selection_files.h"

namespace vellumo::core {

namespace {
nlohmann::ordered_json enabled_answer(bool enabled) {
  nlohmann::ordered_json answer;
  answer["enabled"] = enabled;
  return answer;
}
}  // namespace

CommandAnswer get_autoload_saved_model(const nlohmann::json&) {
  return enabled_answer(autoload_saved_model_enabled());
}

// A bad argument returns before the save, leaving the stored setting alone.
CommandAnswer set_autoload_saved_model(const nlohmann::json& args) {
  auto enabled = command_argument(args, "set_autoload_saved_model", "enabled", json_as<bool>);
  if (!enabled) {
    return fail(enabled.error());
  }
  // Saved before answering, so a failed write is never reported as the new setting.
  if (auto saved = save_autoload_saved_model(*enabled); !saved) {
    return fail(saved.error());
  }
  return enabled_answer(*enabled);
}

}  // namespace vellumo::core
