#include "engines/moktal/moktal_candidate_commands.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "base/blocking_call.h"
#include "catalog/moktal/moktal_artifacts.h"
#include "core/runtime_state.h"
#include "core/settings/backend_route_file.h"
#include "engine/process/engine_stop.h"
#include "engines/moktal/moktal_candidate.h"

// GCC 12 reports a false mismatched-new-delete on Asio's allocation of this file's coroutine
// frames (awaitable_frame_base's operator new and delete do match).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace vellumo::engines {

namespace {

// The command host keeps the state alive for the whole run, so a command may share it unowned.
std::shared_ptr<core::RuntimeState> unowned(core::RuntimeState& state) {
  return std::shared_ptr<core::RuntimeState>(std::shared_ptr<void>(), &state);
}

// Whether the last model request names a Moktal model file; a poisoned lock counts as none.
bool last_model_is_moktal(const core::RuntimeState& state) {
  return state.last_model
      .read([](const std::optional<engine::LoadedModelRequest>& last) {
        return last && catalog::path_has_moktal_extension(last->model_path);
      })
      .value_or(false);
}

// The route's model from before the candidate back into the configuration and its file. The
// name is taken out first; the configuration's lock is taken after its mutex is released.
void restore_model_before_candidate(core::RuntimeState& state) {
  const auto taken = state.moktal_candidate.with(
      [](std::optional<std::string>& before) { return std::exchange(before, std::nullopt); });
  if (!taken || !*taken) return;
  (void)state.backend_config.write([&taken](core::BackendConfig& config) {
    config.model = **taken;
    (void)core::save_backend_route(config);
  });
}

// The steps after the epoch's raise. Blocking.
core::CommandAnswer unload_candidate(core::RuntimeState& state) {
  if (auto stopped = engine::stop_managed_llama_server(state); !stopped) {
    return fail(std::move(stopped.error()));
  }
  state.model_loaded.store(0, std::memory_order_relaxed);
  (void)state.loaded_model.set(std::nullopt);
  const bool was_candidate = last_model_is_moktal(state);
  if (was_candidate) {
    (void)state.last_model.set(std::nullopt);
    restore_model_before_candidate(state);
  }
  return nlohmann::ordered_json{{"status", "unloaded"}, {"wasCandidate", was_candidate}};
}

}  // namespace

boost::asio::awaitable<core::CommandAnswer> load_moktal_candidate(core::RuntimeState& state,
                                                                  nlohmann::json) {
  return start_moktal_candidate(unowned(state), kMoktalCandidateContext, false);
}

boost::asio::awaitable<core::CommandAnswer> load_moktal_candidate_long(core::RuntimeState& state,
                                                                       nlohmann::json) {
  return start_moktal_candidate(unowned(state), kMoktalCandidateLongContext, false);
}

boost::asio::awaitable<core::CommandAnswer> unload_moktal_candidate(core::RuntimeState& state,
                                                                    nlohmann::json) {
  state.runtime_change_counter.fetch_add(1);
  co_return co_await run_blocking(state.blocking, [&state] { return unload_candidate(state); });
}

}  // namespace vellumo::engines

#pragma GCC diagnostic pop
