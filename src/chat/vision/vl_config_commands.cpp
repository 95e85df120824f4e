#include "chat/vision/vl_config_commands.h"

#include <utility>

#include "base/json_strict.h"
#include "base/record_json.h"
#include "base/utf8.h"
#include "chat/vision/vl_endpoint_url.h"
#include "chat/vision/vl_model_discovery.h"
#include "chat/vision/vl_settings_file.h"
#include "core/settings/secret_mask.h"
#include "core/settings/url_credentials.h"

namespace vellumo::chat {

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
  if (!config.enabled) {
    return {};
  }
  if (auto url = normalize_vl_chat_url(config.endpoint); !url) {
    return fail(url.error());
  }
  if (trim_unicode_whitespace(config.model).empty()) {
    return fail("Choose a Vision model before enabling the external provider");
  }
  return {};
}

// The key a probe of `endpoint` sends when the window sent `sent`: the mask stands for the
// stored key only on the stored endpoint, and for no key elsewhere.
Result<std::string> key_for_probe(core::RuntimeState& state, std::string sent,
                                  std::string_view endpoint) {
  if (sent != core::kSecretMask) {
    return sent;
  }
  auto stored = state.vl_config.get();
  if (!stored) {
    return fail(stored.error());
  }
  return core::key_meant(std::move(sent), stored->api_key,
                         same_vl_endpoint(endpoint, stored->endpoint))
      .value_or(std::string());
}

// Replaces the stored settings with `wanted` under the write lock, its key resolved against the
// key stored there, and answers them. Errors: "VL config lock failed", the mask sent with
// another endpoint (nothing changes then).
Result<VlConfig> store_vl_config(core::RuntimeState& state, VlConfig wanted) {
  auto stored = state.vl_config.write([&](VlConfig& config) -> Result<VlConfig> {
    auto key = core::key_meant(std::move(wanted.api_key), config.api_key,
                               same_vl_endpoint(wanted.endpoint, config.endpoint));
    if (!key) {
      return fail(std::string(core::kKeyNeededForNewEndpoint));
    }
    wanted.api_key = std::move(*key);
    config = std::move(wanted);
    return config;
  });
  if (!stored) {
    return fail(stored.error());
  }
  return std::move(*stored);
}

nlohmann::ordered_json model_list_json(const std::vector<VlModelEntry>& entries) {
  nlohmann::ordered_json answer;
  answer["models"] = json_array_of(entries, vl_model_entry_json);
  return answer;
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
  auto stored = store_vl_config(state, std::move(*wanted));
  if (!stored) {
    return fail(stored.error());
  }
  if (auto saved = save_vl_settings(state); !saved) {
    return fail(saved.error());
  }
  return vl_config_to_window_json(*stored);
}

boost::asio::awaitable<core::CommandAnswer> list_vl_models(core::RuntimeState& state,
                                                           nlohmann::json args, Timing timing) {
  auto endpoint =
      core::command_argument(args, "list_vl_models", "endpoint", json_as<std::string>);
  if (!endpoint) {
    co_return fail(endpoint.error());
  }
  auto sent_key = core::command_argument(args, "list_vl_models", "apiKey", json_as<std::string>);
  if (!sent_key) {
    co_return fail(sent_key.error());
  }
  auto key = key_for_probe(state, std::move(*sent_key), *endpoint);
  if (!key) {
    co_return fail(key.error());
  }
  auto models = co_await discover_vl_models(*state.http, std::move(*endpoint), std::move(*key),
                                            timing.vl_model_discovery);
  if (!models) {
    co_return fail(models.error());
  }
  co_return model_list_json(*models);
}

Result<void> save_vl_settings(core::RuntimeState& state) {
  auto config = state.vl_config.get();
  if (!config) {
    return fail(config.error());
  }
  return write_vl_settings(*config);
}

}  // namespace vellumo::chat
