// fake_llama_server: a test engine that speaks llama-server's HTTP protocol from a scenario,
// so that tests of the gateway and the engine host can run real loopback HTTP against it.
// Prints "listening <port>" on stdout once it accepts connections; everything else (the engine
// log and diagnostics) goes to stderr. Exit code 0 after SIGTERM, SIGINT or (with
// --exit-on-stdin-eof) the end of stdin; 1 for a bad command line (refused in the real
// server's words), scenario, record file, log file or port, or a scripted failure
// (launch_controls.h).
#include <csignal>
#include <iostream>
#include <span>
#include <string>
#include <vector>

#include "asio_net.h"
#include "engine_log.h"
#include "engine_state.h"
#include "launch_controls.h"
#include "listener.h"
#include "options.h"
#include "request_recorder.h"
#include "scenario.h"
#include "stdin_watch.h"

namespace vellumo::fake_engine {
namespace {

int refuse(const std::string& why) {
  std::cerr << "fake_llama_server: " << why << "\n";
  return 1;
}

Result<RequestRecorder> open_recorder(const Options& options) {
  if (!options.record_path) return RequestRecorder();
  return RequestRecorder::open(*options.record_path);
}

// Applies the environment's controls to the command line's options.
Result<Options> launch_options(const std::vector<std::string>& argv,
                               const LaunchControls& controls) {
  auto options = parse_options(std::span(argv).subspan(1));
  if (!options) return fail(options.error());
  if (!options->scenario_path) options->scenario_path = controls.scenario_path;
  if (controls.listen_port) options->port = *controls.listen_port;
  return options;
}

int run(const std::vector<std::string>& argv) {
  auto controls = read_launch_controls();
  if (!controls) return refuse(controls.error());
  if (controls->launch_record_path) {
    if (auto written = write_launch_record(*controls->launch_record_path, argv); !written) {
      return refuse(written.error());
    }
  }
  auto options = launch_options(argv, *controls);
  if (!options) {
    std::cerr << options.error() << "\n";  // the real server's words, without a prefix
    return 1;
  }
  auto scenario = build_scenario(*options);
  if (!scenario) return refuse(scenario.error());
  auto recorder = open_recorder(*options);
  if (!recorder) return refuse(recorder.error());
  auto log = EngineLog::open(options->log_file);
  if (!log) return refuse(log.error());
  if (const auto capped = cap_to_training_context(*scenario)) log->write('W', *capped);
  if (controls->fail_with) {
    std::cerr << *controls->fail_with << std::endl;
    return 1;
  }
  // The state and the recorder are declared before the io context: the tasks' frames, which
  // refer to them, are destroyed with the io context.
  EngineState state(std::move(*scenario), std::move(*log));
  net::io_context io(1);
  tcp::acceptor acceptor(io);
  if (auto listening = listen_on_loopback(acceptor, options->port); !listening) {
    return refuse(listening.error());
  }
  // The ways to end are in place before the "listening" line: a parent may stop the engine
  // as soon as it has read it.
  net::signal_set stop_signals(io, SIGINT, SIGTERM);
  stop_signals.async_wait([&io](const beast::error_code&, int) { io.stop(); });
  if (options->exit_on_stdin_eof) net::co_spawn(io, stop_at_stdin_eof(io), report_task_failure);
  net::co_spawn(io, accept_connections(acceptor, state, *recorder), report_task_failure);
  std::cout << "listening " << acceptor.local_endpoint().port() << std::endl;
  io.run();
  return 0;
}

}  // namespace
}  // namespace vellumo::fake_engine

int main(int argc, char** argv) {
  return vellumo::fake_engine::run(std::vector<std::string>(argv, argv + argc));
}
