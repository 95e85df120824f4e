// vellumo-cmd NAME 'JSON': runs one window command without the window.
//
// Builds the state the way the application starts (the same settings files, the same
// normalisation, no window and no background services) but without start-up's writes, so a
// run beside the running application changes only what the command itself writes. Runs the
// command NAME with the JSON arguments (waiting for it when it runs on the async run time:
// there is no window to keep free), and prints the answer as compact JSON on standard output
// (exit code 0) or the command's error text on standard error (exit code 1). Usage errors exit
// with 2. It ends as the application's quit does: an engine the command started (a model load)
// is stopped and reaped before the process exits.
// The file dialog answers from VELLUMO_CMD_DIALOG_ANSWER (unset: the user cancelled).
// An install_windows_update that starts the installer ends the program there, with exit code 0
// and no answer, as the application ends for its installer.
#include <fmt/format.h>

#include <cstdio>

#include "app/command_registry.h"
#include "app/desktop_quit.h"
#include "app/startup.h"
#include "base/json_strict.h"
#include "base/json_write.h"
#include "core/async_runtime.h"
#include "core/commands/command_context.h"
#include "env_file_dialog.h"
#include "platform/standard_streams.h"

namespace {

constexpr int kCommandFailed = 1;
constexpr int kUsageError = 2;

int run_command(vellumo::core::AsyncRuntime& runtime, const char* name,
                const nlohmann::json& args) {
  auto states = vellumo::app::start_core(runtime, vellumo::app::StartupWrites::none);
  vellumo::tools::EnvFileDialog dialog;
  vellumo::core::CommandContext context{.state = *states.state,
                                        .hf_download = *states.hf_download,
                                        .app_update = *states.app_update,
                                        .runtime = runtime,
                                        .dialog = dialog};
  auto answer = vellumo::app::build_command_table().invoke(context, name, args);
  if (answer) {
    fmt::print("{}\n", vellumo::to_compact(*answer));
  } else {
    fmt::print(stderr, "{}\n", answer.error());
  }
  vellumo::app::stop_engines_for_quit(*states.state);
  return answer ? 0 : kCommandFailed;
}

}  // namespace

int main(int argc, char** argv) {
  // The answer is read by programs: a line feed ends it on every system.
  vellumo::platform::pass_standard_stream_bytes_unchanged();
  if (argc != 3) {
    fmt::print(stderr, "usage: vellumo-cmd NAME 'JSON'\n");
    return kUsageError;
  }
  auto args = vellumo::parse_strict(argv[2]);
  if (!args) {
    fmt::print(stderr, "vellumo-cmd: the arguments are not JSON: {}\n", args.error());
    return kUsageError;
  }
  vellumo::core::AsyncRuntime runtime;
  runtime.start();
  const int code = run_command(runtime, argv[1], *args);
  runtime.stop();
  return code;
}
