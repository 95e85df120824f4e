/*
 * Builds the window's JSON record of a model; ordered_json keeps the keys in insertion order.
 */
#include "engine/model_files/model_file_json.h"

namespace vellumo::engine {

nlohmann::ordered_json model_file_json(const engine::ModelFileInfo& model) {
  nlohmann::ordered_json json;
  json["path"] = model.path;
  json["name"] = model.name;
  json["sizeBytes"] = model.size_bytes;
  return json;
}

}  // namespace vellumo::engine
