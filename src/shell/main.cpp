// The composition root: the core's shared state, then the window host and its event loop on
// the main thread. The application takes no command-line options of its own.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <QApplication>
#include <QSystemTrayIcon>
#include <QTimer>
#include <nlohmann/json.hpp>

#include "app/command_registry.h"
#include "app/desktop_quit.h"
#include "app/startup.h"
#include "base/timing.h"
#include "core/async_runtime.h"
#include "core/commands/command_context.h"
#include "core/runtime_state.h"
#include "shell/application_icon.h"
#include "shell/assets/embedded_page.h"
#include "shell/dialog_gate.h"
#include "shell/main_window.h"
#include "shell/page_profile.h"
#include "shell/page_scheme.h"
#include "shell/qt_environment.h"
#include "shell/qt_file_dialog.h"
#include "shell/quit_request.h"
#include "shell/setup_desktop_shell.h"
#include "shell/shell_context.h"
#include "shell/shell_run.h"
#include "shell/tray.h"

namespace app = vellumo::app;
namespace core = vellumo::core;
namespace shell = vellumo::shell;

namespace {

// Builds the window host on the core's states and runs its event loop until a quit request;
// answers the loop's exit code. Every Qt object is gone when it returns.
int run_window_host(int argc, char* argv[], const core::ManagedStates& states,
                    core::AsyncRuntime& runtime, const shell::ShellContext& context,
                    const shell::CommandRunner& run_command, shell::DialogGate& dialogs) {
  shell::register_page_scheme();
  std::vector<char*> arguments = shell::qt_arguments(argc, argv);
  int qt_argc = static_cast<int>(arguments.size()) - 1;
  QApplication application(qt_argc, arguments.data());
  shell::set_application_icon(context.default_window_icon);
  shell::PageProfile page_profile(context.assets, context.content_security_policy);
  shell::MainWindow window(page_profile.profile(), context.main_window, context.grants, run_command,
                           dialogs);
  shell::show_window(window);

  // The tray's Quit, SIGINT, SIGTERM and the update's hand-over all end the loop this way.
  const auto quit = [&] { shell::request_desktop_quit(*states.state, &window.layout()); };
  std::unique_ptr<QSystemTrayIcon> tray;
  QTimer::singleShot(0, &window,
                     [&] { tray = shell::setup_desktop_shell(window, states, runtime, quit); });
  shell::QuitSignalForwarding quit_signals(quit);
  return application.exec();
}

}  // namespace

int main(int argc, char* argv[]) {
  shell::prepare_qt_environment();
  core::AsyncRuntime runtime;
  const core::ManagedStates states = app::start_core(runtime);
  const shell::ShellContext context = shell::create_shell_context(shell::embedded_page_assets());
  // The commands' table and context outlive the window host: a command on the async run time
  // may still run while the host goes away, until the run time stops.
  shell::DialogGate dialogs;
  shell::QtFileDialog file_dialog(dialogs);
  const core::CommandTable commands = app::build_command_table();
  core::CommandContext command_context{*states.state, *states.hf_download, *states.app_update,
                                       runtime, file_dialog};
  const shell::CommandRunner run_command = [&](const std::string& command, nlohmann::json args,
                                               core::CommandCompletion done) {
    commands.start(command_context, command, std::move(args), std::move(done));
  };
  runtime.start();
  const int exit_code = shell::run_shell(
      [&] { return run_window_host(argc, argv, states, runtime, context, run_command, dialogs); });
  // The quit has stopped the engines. What is left must not keep the process: the token-usage
  // lines already queued are written, then the async run time stops, within a bound.
  app::end_process_within(vellumo::Timing{}.quit_exit_bound, exit_code);
  states.state->token_usage_writer.close();
  runtime.stop();
  return exit_code;
}
