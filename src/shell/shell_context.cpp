#include "shell/shell_context.h"

#include <exception>
#include <optional>
#include <string>

#include "core/startup_panic.h"
#include "platform/sized_stack_thread.h"

namespace vellumo::shell {

namespace {

constexpr std::size_t kContextStackBytes = 8 * 1024 * 1024;

}  // namespace

ShellContext build_shell_context() { return ShellContext{}; }

ShellContext create_shell_context(const ShellContextBuilder& build) {
  std::optional<ShellContext> context;
  std::string failure;
  const auto ran = platform::run_on_sized_stack_thread(kContextStackBytes, [&] {
    try {
      context = build();
    } catch (const std::exception& error) {
      failure = error.what();
    } catch (...) {
      failure = "unknown exception";
    }
  });
  if (!ran) {
    core::startup_panic("unable to create thread with 8MiB stack", ran.error());
  }
  if (!context) {
    core::startup_panic("the generated shell context panicked during creation", failure);
  }
  return std::move(*context);
}

}  // namespace vellumo::shell
