/*
 * Serialises JSON to UTF-8 text first, then converts that to Qt's string type.
 */
#include "shell/json_text.h"

#include <string>

namespace vellumo::shell {

QString to_json_text(const nlohmann::ordered_json& value) {
  const std::string text =
      value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  return QString::fromStdString(text);
}

}  // namespace vellumo::shell
