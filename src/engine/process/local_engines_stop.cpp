#include "engine/process/local_engines_stop.h"

#include <cstdio>

#include <fmt/format.h>

#include "core/runtime_state.h"
#include "engine/process/engine_stop.h"
#include "engines/fenn4/fenn4_stop.h"
#include "engines/owned_engine_stop.h"

namespace vellumo::engine {

namespace {

void run_stop(core::RuntimeState& state, const EngineStop& stop, std::string_view text) {
  if (auto stopped = stop(state); !stopped) {
    fmt::print(stderr, "{}{}\n", text, stopped.error());
  }
}

}  // namespace

LocalEngineStops owned_engine_stops() {
  return LocalEngineStops{
      .llama_server = stop_managed_llama_server,
      .runtime = [](core::RuntimeState& s) { return engines::stop_runtime_process(s); },
      .fenn4 = [](core::RuntimeState& s) -> Result<std::optional<std::uint32_t>> {
        // Its success text is the command's; here only a failure is told, and no owned engine
        // is nothing to stop, as for the other two.
        auto stopped = engines::stop_owned_fenn4_process(s);
        if (!stopped && stopped.error() != engines::kFenn4NotOwned) {
          return fail(std::move(stopped.error()));
        }
        return std::nullopt;
      }};
}

void stop_local_engines(core::RuntimeState& state, const EngineStopTexts& texts,
                        const LocalEngineStops& stops) {
  state.runtime_change_counter.fetch_add(1);
  state.load_epoch.fetch_add(1);
  run_stop(state, stops.llama_server, texts.llama_server);
  run_stop(state, stops.runtime, texts.runtime);
  run_stop(state, stops.fenn4, texts.fenn4);
}

}  // namespace vellumo::engine
