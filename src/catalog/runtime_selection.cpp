/*
 * Rewrites the local runtime's route, on disk first and in memory second, for a newly chosen model
 * or for a switch of runtime. Both changes start with claim_model_operation() and keep its claim
 * in a local until they return, then check, save and commit inside the write callback of the
 * backend configuration. A callback's own Result comes back wrapped in the lock's result, and
 * flatten() merges the two. The assignments to memory come after the last step that can fail, so
 * an error leaves the memory state as it was.
 */
#include "catalog/runtime_selection.h"

#include <optional>
#include <utility>

#include "catalog/runtime_idle.h"
#include "core/runtime_state.h"
#include "core/settings/backend_route_file.h"
#include "core/settings/model_selection_files.h"
#include "core/settings/path_text.h"

namespace vellumo::catalog {

namespace {

constexpr std::string_view kBrambleDexRuntime = "brambledex";
// Not compared in backend_route_for_runtime(), which tests for the other id alone; this one gets
// the default route by not matching.
constexpr std::string_view kLlamaRuntime = "tandrel2";

// The value of a locked callback that answers Result itself: the lock's text or the callback's.
template <class T>
Result<T> flatten(std::expected<Result<T>, std::string> locked) {
  if (!locked) {
    return fail(std::move(locked.error()));
  }
  return std::move(*locked);
}

// The checks both changes make before they take the flag, and the flag itself, which the
// caller holds for the rest of its run.
Result<core::LoadBusyClaim> claim_model_operation(core::RuntimeState& state) {
  if (auto idle = require_runtime_idle(state); !idle) {
    return fail(idle.error());
  }
  // Catches an operation that already runs; the claim below catches one that starts after this
  // read.
  if (state.load_busy.load() != 0) {
    return fail("Wait for the model load to finish.");
  }
  auto claim = state.try_claim_load_busy();
  if (!claim) {
    return fail("Another model operation is in progress");
  }
  // Runs with the flag already held, so a load that needs the same flag cannot begin between this
  // check and the caller's commit.
  if (auto stopped = require_no_engine_running(state); !stopped) {
    return fail(stopped.error());
  }
  return std::move(*claim);
}

// `config` pointed at the live engine port.
Result<void> point_at_engine_port(core::RuntimeState& state, core::BackendConfig& config) {
  auto port = state.engine_port.read();
  if (!port) {
    return fail("Port lock failed");
  }
  config.base_url = core::engine_base_url(*port);
  return {};
}

// The route after choosing `model` while the route is `current`.
Result<core::BackendConfig> route_for_model(core::RuntimeState& state,
                                            const core::BackendConfig& current,
                                            bool allow_compatibility_switch,
                                            const engine::ModelFileInfo& model) {
  const bool on_brambledex = current.mode == core::BackendMode::brambledex;
  // Without the permission a BrambleDex route stays on its defaults: the model's name and the
  // engine port are left out of it, and only the selected-model record and file take the new
  // choice.
  if (on_brambledex && !allow_compatibility_switch) {
    return backend_route_for_runtime(kBrambleDexRuntime, current);
  }
  // A route that is not on BrambleDex starts as a copy, so its fields other than base_url and
  // model keep their values.
  core::BackendConfig next =
      on_brambledex ? backend_route_for_runtime(kLlamaRuntime, current) : current;
  if (auto pointed = point_at_engine_port(state, next); !pointed) {
    return fail(pointed.error());
  }
  next.model = model.name;
  return next;
}

// Writes the new route, then the selected model's path; puts the old route back when the
// second write fails.
Result<void> save_model_choice(const core::BackendConfig& current, const core::BackendConfig& next,
                               const engine::ModelFileInfo& model) {
  if (auto saved = core::save_backend_route(next); !saved) {
    return saved;
  }
  auto selected = core::save_selected_model_path(core::path_from_utf8(model.path));
  if (selected) {
    return {};
  }
  // `current` must still hold the old route here, so the caller may assign its configuration only
  // after this function has succeeded.
  if (auto restored = core::save_backend_route(current); !restored) {
    return fail(join_restore_error(selected.error(), restored.error()));
  }
  return selected;
}

// Runs `body` with the four model records write-locked in their documented order.
template <class Body>
Result<void> with_model_records(core::RuntimeState& state, Body&& body) {
  // The calls nest so that all four locks are held together while `body` runs. If the third lock
  // fails, for example, `body` does not run and that lock's text passes out through the outer
  // flatten() calls.
  return flatten(state.selected_model.write([&](auto& selected) {
    return flatten(state.last_model.write([&](auto& last) {
      return flatten(state.loaded_model.write([&](auto& loaded) {
        return flatten(state.runtime_plan.write(
            [&](auto& plan) -> Result<void> { return body(selected, last, loaded, plan); }));
      }));
    }));
  }));
}

// One more change of the chosen model or runtime, for the loads and the lazy reload.
void count_runtime_change(core::RuntimeState& state) {
  // Both callers run this inside the configuration's write lock, so the counters have moved before
  // another thread can read the new route.
  state.load_epoch.fetch_add(1);
  state.runtime_change_counter.fetch_add(1);
}

}  // namespace

core::BackendConfig backend_route_for_runtime(std::string_view runtime_id,
                                              const core::BackendConfig& current) {
  if (runtime_id == kBrambleDexRuntime) {
    return core::brambledex_backend_config(current.llama_server_path);
  }
  core::BackendConfig route = core::default_backend_config();
  route.llama_server_path = current.llama_server_path;
  return route;
}

std::string join_restore_error(const std::string& first, const std::string& second) {
  return first + "; cannot restore backend route: " + second;
}

Result<core::ConfiguredMode> check_model_choice_allowed(core::RuntimeState& state) {
  if (auto idle = require_runtime_idle(state); !idle) {
    return fail(idle.error());
  }
  // The flag is read here, not claimed, so the answer can be stale once the dialog closes;
  // apply_model_choice() therefore runs the gates again.
  if (state.load_busy.load() != 0) {
    return fail("Wait for the model load to finish.");
  }
  // Copies the mode out and lets the read lock go at once, because the engine slots below must not
  // be checked with the configuration lock held.
  auto mode =
      state.backend_config.read([](const core::BackendConfig& config) { return config.mode; });
  if (!mode) {
    return fail("Config lock failed");
  }
  if (auto local = require_local_runtime(*mode); !local) {
    return fail(local.error());
  }
  if (auto stopped = require_no_engine_running(state); !stopped) {
    return fail(stopped.error());
  }
  return *mode;
}

Result<engine::ModelFileInfo> apply_model_choice(core::RuntimeState& state,
                                                 const core::ConfiguredMode& expected_mode,
                                                 bool allow_compatibility_switch,
                                                 const engine::ModelFileInfo& model) {
  auto claim = claim_model_operation(state);
  if (!claim) {
    return fail(claim.error());
  }
  auto changed = state.backend_config.write([&](core::BackendConfig& config) -> Result<void> {
    // The runtime can be switched while the dialog is open; the route would then be built for
    // another runtime than the one the gate saw.
    if (!(config.mode == expected_mode)) {
      return fail("Runtime changed while choosing the model. Please choose again.");
    }
    if (auto local = require_local_runtime(config.mode); !local) {
      return local;
    }
    return with_model_records(
        state, [&](auto& selected, auto& last, auto& loaded, auto& plan) -> Result<void> {
          auto next = route_for_model(state, config, allow_compatibility_switch, model);
          if (!next) {
            return fail(next.error());
          }
          if (auto saved = save_model_choice(config, *next, model); !saved) {
            return saved;
          }
          // The commit: no step from here on returns an error, so the route and the records change
          // together under the five write locks.
          config = std::move(*next);
          selected = model;
          last.reset();
          loaded.reset();
          plan.reset();
          count_runtime_change(state);
          return {};
        });
  });
  if (auto done = flatten(std::move(changed)); !done) {
    return fail(done.error());
  }
  return model;
}

Result<std::string> select_runtime(core::RuntimeState& state, bool enabled) {
  auto claim = claim_model_operation(state);
  if (!claim) {
    return fail(claim.error());
  }
  auto changed = state.backend_config.write([&](core::BackendConfig& config) -> Result<void> {
    core::BackendConfig next =
        backend_route_for_runtime(enabled ? kBrambleDexRuntime : kLlamaRuntime, config);
    // Only the llama.cpp route follows the live port; the BrambleDex route keeps the address from
    // its defaults.
    if (!enabled) {
      if (auto pointed = point_at_engine_port(state, next); !pointed) {
        return pointed;
      }
    }
    if (auto saved = core::save_backend_route(next); !saved) {
      return saved;
    }
    config = std::move(next);
    count_runtime_change(state);
    return {};
  });
  if (auto done = flatten(std::move(changed)); !done) {
    return fail(done.error());
  }
  return std::string(enabled ? "BrambleDex selected. Click Load model to start."
                             : "llama.cpp selected. Click Load model to start.");
}

}  // namespace vellumo::catalog
