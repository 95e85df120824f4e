/*
 * Handles two window commands that change the shared backend configuration. Replacing it decodes
 * the argument, takes the current configuration, lets the mode rules adjust or refuse the request,
 * saves the route and only then swaps the configuration in memory. Choosing a llama-server asks a
 * dialog and changes one field in memory. A failing step ends the command with its error, so the
 * later steps do not run.
 */
#include "core/settings/backend_commands.h"

#include <filesystem>
#include <system_error>

#include "base/utf8.h"
#include "core/settings/backend_config_json.h"
#include "core/settings/backend_route_file.h"
#include "core/settings/path_text.h"
#include "core/settings/secret_mask.h"
#include "core/settings/url_credentials.h"

namespace vellumo::core {

namespace {

constexpr const char* kBrambleDexSwitchRefused =
    "Use Runtime selector to switch BrambleDex; unload first";
constexpr const char* kDefaultModel = "local-model";

// The engine lookup runs llamaServerPath when it names a file, so only an existing regular
// file is taken (empty: no path of the user's own).
Result<void> check_llama_server_path(const std::string& path) {
  std::error_code ec;
  if (path.empty() || std::filesystem::is_regular_file(path_from_utf8(path), ec)) return {};
  return fail("The llama-server path does not name an existing file: " + path);
}

std::string normalized_base_url(std::string_view url) {
  url = trim_unicode_whitespace(url);
  while (url.ends_with('/')) {
    url.remove_suffix(1);
  }
  return std::string(url);
}

// The configuration the window asked for, adjusted by the mode rules, or the refusal.
Result<BackendConfig> requested_backend_config(BackendConfig wanted, const BackendConfig& current) {
  wanted.base_url = normalized_base_url(wanted.base_url);
  // The fixed values go in before any check runs, so the checks below see the fixed URL, and the
  // emptied key cannot be taken for the mask.
  if (wanted.mode == BackendMode::fenn4) {
    wanted.base_url = std::string(kFenn4BaseUrl);
    wanted.model = std::string(kFenn4Model);
    wanted.api_key.clear();
  }
  if (wanted.mode == BackendMode::external && !wanted.base_url.starts_with("http://") &&
      !wanted.base_url.starts_with("https://")) {
    return fail("Base URL must begin with http:// or https://");
  }
  if (url_has_credentials(wanted.base_url)) {
    return fail(std::string(kUrlCredentialsRefused));
  }
  if (auto engine = check_llama_server_path(wanted.llama_server_path); !engine) {
    return fail(engine.error());
  }
  if (trim_unicode_whitespace(wanted.model).empty()) {
    wanted.model = kDefaultModel;
  }
  auto key = key_meant(std::move(wanted.api_key), current.api_key,
                       wanted.base_url == normalized_base_url(current.base_url));
  if (!key) {
    return fail(std::string(kKeyNeededForNewEndpoint));
  }
  wanted.api_key = std::move(*key);
  return wanted;
}

}  // namespace

CommandAnswer set_backend_config(RuntimeState& state, const nlohmann::json& args) {
  auto wanted = command_argument(args, "set_backend_config", "config", decode_backend_config);
  if (!wanted) {
    return fail(wanted.error());
  }
  auto current = state.backend_config.get();
  if (!current) {
    return fail(current.error());
  }
  const bool now_brambledex = current->mode == BackendMode::brambledex;
  const bool wants_brambledex = wanted->mode == BackendMode::brambledex;
  // BrambleDex on both sides: the other fields sent are ignored, nothing is written, and the
  // configuration in force is answered.
  if (now_brambledex && wants_brambledex) {
    return backend_config_to_window_json(*current);
  }
  if (now_brambledex || wants_brambledex) {
    return fail(kBrambleDexSwitchRefused);
  }
  auto next = requested_backend_config(std::move(*wanted), *current);
  if (!next) {
    return fail(next.error());
  }
  // The file comes first: when writing it fails, the configuration in memory stays as it was.
  if (auto saved = save_backend_route(*next); !saved) {
    return fail(saved.error());
  }
  if (auto replaced = state.backend_config.set(*next); !replaced) {
    return fail(replaced.error());
  }
  return backend_config_to_window_json(*next);
}

CommandAnswer choose_llama_server(RuntimeState& state, FileDialog& dialog) {
  auto chosen =
      dialog.pick_file("Choose llama-server.exe", {FileFilter{"llama-server", {"exe"}}}, {});
  if (!chosen) {
    return nlohmann::ordered_json(nullptr);
  }
  std::string path = path_to_utf8_lossy(*chosen);
  // Changes this one field of the configuration in force now, so a change made while the dialog
  // was open is kept.
  auto stored =
      state.backend_config.write([&](BackendConfig& config) { config.llama_server_path = path; });
  if (!stored) {
    return fail(stored.error());
  }
  return nlohmann::ordered_json(path);
}

}  // namespace vellumo::core
