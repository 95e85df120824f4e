/*
 * Serves the window's reads and saves of the vision provider configuration, with the runtime state
 * as the working copy and the settings file written from it. A save stops at its first failure.
 * Both commands answer through one JSON builder, which masks the API key.
 */
#include "gateway/vl_config_commands.h"

#include "base/utf8.h"
#include "core/secret_mask.h"
#include "core/url_credentials.h"
#include "gateway/vl_endpoint_url.h"
#include "gateway/vl_settings_file.h"

namespace vellumo::gateway {

namespace {

nlohmann::ordered_json vl_config_to_window_json(const VlConfig& config) {
  nlohmann::ordered_json json;
  json["enabled"] = config.enabled;
  json["endpoint"] = config.endpoint;
  json["apiKey"] = core::masked_secret(config.api_key);
  json["model"] = config.model;
  return json;
}

// The checks a configuration must pass before it is stored.
Result<void> check_vl_config(const VlConfig& config) {
  // Even a disabled configuration is written to disk, so credentials are refused always.
  if (core::url_has_credentials(config.endpoint)) {
    return fail(std::string(core::kUrlCredentialsRefused));
  }
  // A disabled configuration may have an unfinished endpoint or no model, so a half-filled form
  // can still be saved.
  if (!config.enabled) {
    return {};
  }
  // Only validity matters here: the normalized URL is dropped, and the endpoint is stored as it
  // was decoded.
  if (auto url = normalize_vl_chat_url(config.endpoint); !url) {
    return fail(url.error());
  }
  if (trim_unicode_whitespace(config.model).empty()) {
    return fail("Choose a Vision model before enabling the external provider");
  }
  return {};
}

}  // namespace

core::CommandAnswer get_vl_config(core::RuntimeState& state, const nlohmann::json&) {
  auto config = state.vl_config.get();
  if (!config) {
    return fail(config.error());
  }
  return vl_config_to_window_json(*config);
}

core::CommandAnswer save_vl_config(core::RuntimeState& state, const nlohmann::json& args) {
  auto wanted = core::command_argument(args, "save_vl_config", "config", decode_vl_config);
  if (!wanted) {
    return fail(wanted.error());
  }
  if (auto checked = check_vl_config(*wanted); !checked) {
    return fail(checked.error());
  }
  auto stored = state.vl_config.write([&](VlConfig& config) {
    // The key is settled inside the write, where the one about to be replaced is at hand. It goes
    // back into `wanted`, so the answer below is built from the stored key and not from the one
    // sent.
    wanted->api_key = core::secret_to_store(std::move(wanted->api_key), config.api_key);
    config = *wanted;
  });
  if (!stored) {
    return fail(stored.error());
  }
  // Has to follow the state write, because save_vl_settings() takes the configuration from the
  // state.
  if (auto saved = save_vl_settings(state); !saved) {
    return fail(saved.error());
  }
  return vl_config_to_window_json(*wanted);
}

Result<void> save_vl_settings(core::RuntimeState& state) {
  auto config = state.vl_config.get();
  if (!config) {
    return fail(config.error());
  }
  return write_vl_settings(*config);
}

}  // namespace vellumo::gateway
