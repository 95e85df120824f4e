/*
 * Ends the application: quit_desktop() runs the orderly steps on the calling thread, and
 * end_process_within() sets a time limit that holds even if those steps hang. The limit must be
 * set before the blocking work starts, since it counts from its own call.
 */
#include "app/desktop_quit.h"

#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>

#include <nlohmann/json.hpp>

#include "core/diagnostics.h"

namespace vellumo::app {

namespace {

constexpr engine::EngineStopTexts kQuitStopTexts{
    .llama_server = "Vellumo could not stop its engine while quitting: ",
    .runtime = "BrambleDex shutdown: ",
    .fenn4 = "Fenn4 shutdown: "};

}  // namespace

void stop_engines_for_quit(core::RuntimeState& state, const engine::LocalEngineStops& stops) {
  engine::stop_local_engines(state, kQuitStopTexts, stops);
}

void quit_desktop(core::RuntimeState& state, const std::function<void()>& record_layout,
                  const std::function<void(int)>& exit_application,
                  const engine::LocalEngineStops& stops) {
  core::record_diagnostic_event("desktop_quit_requested", nlohmann::json::object());
  // Calling an empty std::function would throw, and the engines would then not be stopped.
  if (record_layout) record_layout();
  stop_engines_for_quit(state, stops);
  exit_application(0);
}

void end_process_within(std::chrono::milliseconds bound, int exit_code) {
  try {
    std::thread([bound, exit_code] {
      std::this_thread::sleep_for(bound);
      // _Exit() runs no destructors or exit handlers and need not flush streams, so buffered
      // output is written out first.
      std::fflush(nullptr);
      std::_Exit(exit_code);
    }).detach();
  } catch (const std::system_error&) {
    // No thread to spare: the orderly end goes on without its bound.
  }
}

}  // namespace vellumo::app
