/*
 * Answers with a two-key record built from the build's own values; the arguments are ignored, so
 * none is refused.
 */
#include "core/commands/app_version_command.h"

#include <string>

#include "base/version.h"

namespace vellumo::core {

CommandAnswer get_app_version(const nlohmann::json&) {
  nlohmann::ordered_json answer;
  answer["appVersion"] = std::string(app_version());
  answer["buildRevision"] = nullptr;
  return answer;
}

}  // namespace vellumo::core
