#pragma once
// The shell's context: the fixed record the window host is built from, created once at
// start-up.
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/app_icon.h"
#include "shell/assets/embedded_ui_asset_set.h"
#include "shell/config/page_grants.h"
#include "shell/config/shell_identity.h"
#include "shell/window_config.h"

namespace vellumo::shell {

struct ShellContext {
  ShellIdentity identity;
  WindowConfig main_window;
  // The configured content security policy; each HTML page is served with its own hash sources
  // added (serve_page_request).
  std::string content_security_policy;
  nlohmann::ordered_json updater;  // the self-update's settings (updater_settings())
  EmbeddedUiAssetSet assets;
  PackageInfo package;
  std::optional<platform::RgbaImage> default_window_icon;  // none when it could not be loaded
  PageGrants grants;
};

// The context of this build, in this order: the identity, the main window's configuration and
// the content security policy; the self-update's settings; `assets`, moved in; the package
// information (its version parsed, which throws std::runtime_error with the parser's text when
// the build's version is not a semantic version); the default window icon (logged and left out
// when it cannot be loaded); the grants.
ShellContext build_shell_context(EmbeddedUiAssetSet assets);

using ShellContextBuilder = std::function<ShellContext(EmbeddedUiAssetSet assets)>;

// Builds the context from `assets` with `build` on a thread of its own with an 8 MiB stack and
// waits for it; the record comes back through the join. A thread that cannot be started is a
// broken invariant that aborts the process (core::startup_panic) with "unable to create thread
// with 8MiB stack: <the system's reason>"; a `build` that throws ends the process with exit
// code 101 after "the generated shell context panicked during creation: <what>" on standard
// error. Called once, on the main thread, before the window host runs.
ShellContext create_shell_context(EmbeddedUiAssetSet assets,
                                  const ShellContextBuilder& build = build_shell_context);

}  // namespace vellumo::shell
