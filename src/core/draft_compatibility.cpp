/*
 * Writes a draft-compatibility answer as JSON, relying on ordered_json to keep the keys in
 * insertion order.
 */
#include "core/draft_compatibility.h"

namespace vellumo::core {

nlohmann::ordered_json draft_compatibility_json(const DraftCompatibility& answer) {
  nlohmann::ordered_json json;
  json["compatible"] = answer.compatible;
  json["warning"] = answer.warning;
  json["tokens"] = answer.tokens;
  return json;
}

}  // namespace vellumo::core
