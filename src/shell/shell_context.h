#pragma once
// The shell's context: what the window host is built from, created once at start-up.
#include <functional>

#include "shell/window_config.h"

namespace vellumo::shell {

struct ShellContext {
  WindowConfig main_window;
};

// The context of this build: the main window's configuration.
ShellContext build_shell_context();

using ShellContextBuilder = std::function<ShellContext()>;

// Builds the context with `build` on a thread of its own with an 8 MiB stack and waits for it.
// A broken invariant ends the process (core::startup_panic): "unable to create thread with
// 8MiB stack: <the system's reason>" when that thread cannot be started, and "the generated
// shell context panicked during creation: <what>" when `build` throws. Called once, on the
// main thread, before the window host runs.
ShellContext create_shell_context(const ShellContextBuilder& build = build_shell_context);

}  // namespace vellumo::shell
