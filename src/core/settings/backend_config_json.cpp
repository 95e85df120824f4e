/*
 * Converts the backend configuration between the window's JSON and the C++ record. Decoding keeps
 * the key text as sent, mask included, so the caller must resolve it; encoding puts the mask in
 * place of a key that is set.
 */
#include "core/settings/backend_config_json.h"

#include "base/json_strict.h"
#include "core/settings/secret_mask.h"

namespace vellumo::core {

Result<BackendConfig> decode_backend_config(const nlohmann::json& value) {
  // The numbers are the places in the array form, so they must follow the key order.
  return read_record(value, [](RecordReader& r) {
    return BackendConfig{.mode = ConfiguredMode::from_text(r.field<std::string>("mode", 0)),
                         .base_url = r.field<std::string>("baseUrl", 1),
                         .api_key = r.field<std::string>("apiKey", 2),
                         .model = r.field<std::string>("model", 3),
                         .llama_server_path = r.field<std::string>("llamaServerPath", 4)};
  });
}

nlohmann::ordered_json backend_config_to_window_json(const BackendConfig& config) {
  nlohmann::ordered_json json;
  json["mode"] = config.mode.text();
  json["baseUrl"] = config.base_url;
  json["apiKey"] = masked_secret(config.api_key);
  json["model"] = config.model;
  json["llamaServerPath"] = config.llama_server_path;
  return json;
}

}  // namespace vellumo::core
