// fake_llama_server: a test engine that speaks llama-server's HTTP protocol from a scenario,
// so that tests of the gateway and the engine host can run real loopback HTTP against it.
// Prints "listening <port>" on stdout once it accepts connections; everything else (the engine
// log and diagnostics) goes to stderr. Exit code 0 after SIGTERM, SIGINT or (with
// --exit-on-stdin-eof) the end of stdin; 1 for a bad command line, scenario, record file, log
// file or port.
#include <csignal>
#include <iostream>
#include <string>
#include <vector>

#include "asio_net.h"
#include "engine_log.h"
#include "engine_state.h"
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

int run(const std::vector<std::string>& args) {
  auto options = parse_options(args);
  if (!options) return refuse(options.error());
  auto scenario = build_scenario(*options);
  if (!scenario) return refuse(scenario.error());
  auto recorder = open_recorder(*options);
  if (!recorder) return refuse(recorder.error());
  auto log = EngineLog::open(options->log_file);
  if (!log) return refuse(log.error());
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
  return vellumo::fake_engine::run(std::vector<std::string>(argv + 1, argv + argc));
}
