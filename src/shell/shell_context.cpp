/*
 * Assembles the start-up record on a helper thread with a stack of its own size, and ends the
 * process when that fails. create_shell_context moves the assets into the builder inside that
 * thread, which leaves either a context or a failure text in the caller's locals. Those locals are
 * read only after the helper call has returned, so they need no lock.
 */
#include "shell/shell_context.h"

#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "core/startup_panic.h"
#include "platform/sized_stack_thread.h"
#include "shell/assets/page_policy.h"
#include "shell/config/default_window_icon.h"
#include "shell/config/updater_settings.h"

namespace vellumo::shell {

namespace {

constexpr std::size_t kContextStackBytes = 8 * 1024 * 1024;
constexpr int kContextBuildFailedExitCode = 101;

// Turns an error result into an exception, because the braced initialiser that calls it cannot
// return early; the catch in create_shell_context then picks up the text.
PackageInfo package_info_or_throw() {
  auto package = package_info();
  if (!package) throw std::runtime_error(package.error());
  return std::move(*package);
}

}  // namespace

// The members are initialised in their order of declaration, which is the order of the build.
ShellContext build_shell_context(EmbeddedUiAssetSet assets) {
  return ShellContext{.identity = shell_identity(),
                      .main_window = WindowConfig{},
                      .content_security_policy = std::string(configured_content_security_policy()),
                      .updater = updater_settings(),
                      .assets = std::move(assets),
                      .package = package_info_or_throw(),
                      .default_window_icon = load_default_window_icon(),
                      .grants = page_grants()};
}

ShellContext create_shell_context(EmbeddedUiAssetSet assets, const ShellContextBuilder& build) {
  std::optional<ShellContext> context;
  std::string failure;
  const auto ran = platform::run_on_sized_stack_thread(kContextStackBytes, [&] {
    try {
      context = build(std::move(assets));
    } catch (const std::exception& error) {
      failure = error.what();
    } catch (...) {
      failure = "unknown exception";
    }
  });
  if (!ran) {
    core::startup_panic("unable to create thread with 8MiB stack", ran.error());
  }
  // Empty only when `build` threw, since a normal return fills it.
  if (!context) {
    core::startup_exit("the generated shell context panicked during creation", failure,
                       kContextBuildFailedExitCode);
  }
  return std::move(*context);
}

}  // namespace vellumo::shell
