#pragma once
// JSON values as the text handed to the page.
#include <QString>
#include <nlohmann/json.hpp>

namespace vellumo::shell {

// Compact JSON text of `value`; invalid UTF-8 inside is written as U+FFFD, so this never throws.
QString to_json_text(const nlohmann::ordered_json& value);

}  // namespace vellumo::shell
