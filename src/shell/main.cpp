// The composition root: the core's shared state, then the window host and its event loop on
// the main thread. The application takes no command-line options of its own.
#include <cstdio>
#include <memory>
#include <string>
#include <utility>

#include <QApplication>
#include <QSystemTrayIcon>
#include <QTimer>
#include <nlohmann/json.hpp>

#include "core/async_runtime.h"
#include "core/command_context.h"
#include "core/command_table.h"
#include "core/runtime_state.h"
#include "core/startup.h"
#include "engine/engine_stop.h"
#include "shell/main_window.h"
#include "shell/page_profile.h"
#include "shell/page_scheme.h"
#include "shell/qt_environment.h"
#include "shell/qt_file_dialog.h"
#include "shell/quit_request.h"
#include "shell/setup_desktop_shell.h"
#include "shell/shell_context.h"
#include "shell/shell_run.h"

namespace core = vellumo::core;
namespace shell = vellumo::shell;

namespace {

// Builds the window host on the core's states and runs its event loop until a quit request;
// answers the loop's exit code. Every Qt object is gone when it returns.
int run_window_host(int argc, char* argv[], const core::ManagedStates& states,
                    core::AsyncRuntime& runtime, const shell::ShellContext& context,
                    const shell::CommandRunner& run_command) {
  shell::register_page_scheme();
  QApplication application(argc, argv);
  shell::PageProfile page_profile;
  shell::MainWindow window(page_profile.profile(), context.main_window, run_command);
  window.show_and_focus();

  std::unique_ptr<QSystemTrayIcon> tray;
  QTimer::singleShot(0, &window,
                     [&] { tray = shell::setup_desktop_shell(window, states, runtime); });
  shell::QuitSignalForwarding quit_signals;
  return application.exec();
}

}  // namespace

int main(int argc, char* argv[]) {
  shell::prepare_qt_environment();
  core::AsyncRuntime runtime;
  const core::ManagedStates states = core::start_core(runtime);
  const shell::ShellContext context = shell::create_shell_context();
  // The commands' table and context outlive the window host: a command on the async run time
  // may still run while the host goes away, until the run time stops.
  shell::QtFileDialog file_dialog;
  const core::CommandTable commands = core::build_command_table();
  core::CommandContext command_context{*states.state, *states.hf_download, *states.app_update,
                                       runtime, file_dialog};
  const shell::CommandRunner run_command = [&](const std::string& command, nlohmann::json args,
                                               core::CommandCompletion done) {
    commands.start(command_context, command, std::move(args), std::move(done));
  };
  runtime.start();
  const int exit_code = shell::run_shell(
      [&] { return run_window_host(argc, argv, states, runtime, context, run_command); });
  // Every way out of the event loop (tray Quit, SIGINT/SIGTERM, closing the window to quit)
  // ends here: a load in flight is cancelled before its spawn, then the managed engine is
  // stopped and reaped so no engine outlives the application. A crash leaves it to the
  // orphan cleanup of the next start.
  states.state->load_epoch.fetch_add(1);
  states.state->runtime_change_counter.fetch_add(1);
  if (auto stopped = vellumo::engine::stop_managed_llama_server(*states.state); !stopped) {
    std::fprintf(stderr, "Cannot stop llama-server: %s\n", stopped.error().c_str());
  }
  runtime.stop();
  return exit_code;
}
