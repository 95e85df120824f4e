/*
 * Turns a backend configuration into the saved route text and back. Saving serialises the route,
 * creates the folder and replaces the file. At start-up the bytes are decoded and the route is
 * checked, and it either becomes a configuration or gives way to the BrambleDex one. The key is
 * not part of the text, so a loaded configuration starts without one.
 */
#include "core/settings/backend_route_file.h"

#include <fmt/format.h>

#include "base/json_strict.h"
#include "base/json_write.h"
#include "base/utf8.h"
#include "core/settings/app_paths.h"
#include "core/settings/settings_io.h"
#include "core/settings/url_credentials.h"

namespace vellumo::core {

namespace {

// The only version the writer produces and the start-up reader trusts for managed routes.
constexpr std::uint32_t kRuntimeSelectionVersion = 1;

bool has_http_scheme(std::string_view url) {
  return url.starts_with("http://") || url.starts_with("https://");
}

// Whether a decoded route may become the configuration at start-up.
bool is_acceptable_saved_route(const SavedBackendRoute& route) {
  const BackendMode mode = route.mode.kind();
  // Managed modes need version 1: a route without the field holds no value, which does not equal
  // 1, so it is refused. The other known modes pass with any version or none.
  const bool mode_ok = is_managed_engine_mode(mode)
                           ? route.runtime_selection_version == kRuntimeSelectionVersion
                           : mode != BackendMode::unknown;
  // A URL with credentials is refused like a bad scheme: they would stay in the clear on disk.
  return mode_ok && has_http_scheme(route.base_url) && !url_has_credentials(route.base_url) &&
         !trim_unicode_whitespace(route.model).empty();
}

}  // namespace

BackendConfig default_backend_config() { return BackendConfig{}; }

std::string engine_base_url(std::uint16_t port) {
  return fmt::format("http://127.0.0.1:{}/v1", port);
}

BackendConfig brambledex_backend_config(std::string llama_server_path) {
  return BackendConfig{.mode = BackendMode::brambledex,
                       .base_url = std::string(kBrambleDexBaseUrl),
                       .api_key = {},
                       .model = std::string(kBrambleDexModel),
                       .llama_server_path = std::move(llama_server_path)};
}

std::string serialize_saved_backend_route(const BackendConfig& config) {
  nlohmann::ordered_json route;
  route["mode"] = config.mode.text();
  route["baseUrl"] = config.base_url;
  route["model"] = config.model;
  // Written for every mode, although only the managed modes are checked for it at start-up.
  route["runtimeSelectionVersion"] = kRuntimeSelectionVersion;
  return to_pretty(route);
}

Result<SavedBackendRoute> decode_saved_backend_route(std::string_view text) {
  auto value = parse_strict(text);
  if (!value) {
    return fail(value.error());
  }
  return read_record(*value, [](RecordReader& r) {
    return SavedBackendRoute{
        .mode = ConfiguredMode::from_text(r.field<std::string>("mode", 0)),
        .base_url = r.field<std::string>("baseUrl", 1),
        .model = r.field<std::string>("model", 2),
        .runtime_selection_version = r.optional_field<std::uint32_t>("runtimeSelectionVersion", 3)};
  });
}

Result<void> save_backend_route(const BackendConfig& config) {
  const auto path = backend_route_path();
  // Success here lets a configuration change go on in memory when there is no data folder.
  if (!path) {
    return {};
  }
  // The new file is put into this folder, so the folder has to exist first.
  if (auto made = create_parent_folder(*path); !made) {
    return fail("Cannot prepare backend route directory: " + made.error());
  }
  if (auto written = replace_file(*path, serialize_saved_backend_route(config)); !written) {
    return fail("Cannot save backend route: " + written.error());
  }
  return {};
}

BackendConfig parse_saved_backend_route(std::optional<std::string_view> bytes,
                                        const BackendConfig& current, std::uint16_t engine_port) {
  auto fallback = [&] { return brambledex_backend_config(current.llama_server_path); };
  if (!bytes) {
    return fallback();
  }
  auto route = decode_saved_backend_route(*bytes);
  // A saved BrambleDex route takes the fallback too, so its URL and model come from the constants
  // and not from the file. `route` is tested first because the later tests read its value.
  if (!route || !is_acceptable_saved_route(*route) || route->mode == BackendMode::brambledex) {
    return fallback();
  }
  BackendConfig config{.mode = route->mode,
                       .base_url = route->base_url,
                       .api_key = {},
                       .model = route->model,
                       .llama_server_path = current.llama_server_path};
  if (is_managed_engine_mode(config.mode.kind())) {
    config.base_url = engine_base_url(engine_port);
  }
  return config;
}

}  // namespace vellumo::core
