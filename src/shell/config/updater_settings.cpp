/*
 * Assembles the update settings as a JSON object from build constants and fixed values.
 */
#include "shell/config/updater_settings.h"

#include "base/build_settings.h"

namespace vellumo::shell {

nlohmann::ordered_json updater_settings() {
  // The ordered type keeps insertion order, so the assignments' order matters.
  nlohmann::ordered_json settings;
  settings["endpoints"] = nlohmann::ordered_json::array({build_settings::update_endpoint});
  settings["pubkey"] = build_settings::update_public_key;
  settings["requireSignedVersion"] = true;
  settings["windows"] = {{"installMode", "passive"}};
  return settings;
}

}  // namespace vellumo::shell
