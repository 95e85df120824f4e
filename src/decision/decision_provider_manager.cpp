#include "decision/decision_provider_manager.h"

#include "decision/decision_settings_store.h"
#include "decision/provider_launch.h"

namespace vellumo::decision {

DecisionProviderManager::DecisionProviderManager(const Clock& clock, const Timing& timing)
    : clock_(clock), timing_(timing) {}

DecisionProviderManager::~DecisionProviderManager() {
  (void)state_.with([](State& state) { end_child(state); });
}

void DecisionProviderManager::end_child(State& state) {
  if (state.child) {
    (void)state.child->process->kill_tree();
    (void)state.child->process->wait();
    state.child.reset();
  }
}

void DecisionProviderManager::reset_for_testing() {
  (void)state_.with([](State& state) {
    end_child(state);
    state = State{};
  });
}

Result<DecisionEndpoint> DecisionProviderManager::ensure(bool start) {
  if (!current_decision_settings().automatic) {
    return DecisionEndpoint{.base_url = kUnmanagedProviderUrl, .child_key = std::nullopt};
  }
  auto answer = state_.with([&](State& state) -> Result<DecisionEndpoint> {
    if (auto child_answer = check_child(state)) {
      return std::move(*child_answer);
    }
    const auto now = clock_.monotonic_now();
    if (state.retry_not_before && now < *state.retry_not_before) {
      return fail("DECISION_RETRY_COOLDOWN");
    }
    if (!start) {
      return fail("DECISION_IDLE");
    }
    if (auto started = start_child(state); !started) {
      if (started.error() != "GPU_LEASE_BUSY") {
        state.retry_not_before = now + timing_.decision_retry_cooldown;
      }
      return fail(std::move(started.error()));
    }
    return fail("DECISION_STARTING");
  });
  if (!answer) {
    return fail(std::move(answer.error()));
  }
  return std::move(*answer);
}

std::optional<Result<DecisionEndpoint>> DecisionProviderManager::check_child(State& state) {
  if (!state.child) {
    return std::nullopt;
  }
  auto& process = *state.child->process;
  auto status = process.try_wait();
  if (!status) {
    return fail("DECISION_PROCESS_UNKNOWN");
  }
  const auto now = clock_.monotonic_now();
  if (!*status && state.draining && now - state.drain_since >= timing_.decision_drain_grace) {
    // It ignored the end of its input: end it, so a new provider can start.
    (void)process.kill_tree();
    auto ended = process.wait();
    if (!ended) {
      return fail("DECISION_PROCESS_UNKNOWN");
    }
    *status = *ended;
  }
  if (*status) {
    forget_child(state, **status);
    return std::nullopt;
  }
  if (state.draining) {
    return fail("DECISION_DRAINING");
  }
  if (state.ready || now - state.started_at <= timing_.decision_start_timeout) {
    return state.child->endpoint;
  }
  start_drain(state);
  return fail("DECISION_START_TIMEOUT");
}

void DecisionProviderManager::start_drain(State& state) {
  if (!state.draining) {
    state.draining = true;
    state.drain_since = clock_.monotonic_now();
  }
  state.child->process->close_stdin();
}

void DecisionProviderManager::forget_child(State& state, const platform::ExitStatus& status) {
  state.child.reset();
  if (status.code != 0) {
    state.retry_not_before = clock_.monotonic_now() + timing_.decision_retry_cooldown;
  }
}

Result<void> DecisionProviderManager::start_child(State& state) {
  auto launched = launch_decision_provider();
  if (!launched) {
    return fail(std::move(launched.error()));
  }
  state.child = ManagedChild{.process = std::move(launched->process),
                             .endpoint = std::move(launched->endpoint)};
  state.started_at = clock_.monotonic_now();
  state.ready = false;
  state.draining = false;
  return {};
}

void DecisionProviderManager::mark_ready(const DecisionEndpoint& probed) {
  (void)state_.with([&](State& state) {
    if (state.child && state.child->endpoint == probed) {
      state.ready = true;
    }
  });
}

Result<void> DecisionProviderManager::drain() {
  return state_.with([&](State& state) {
    if (state.child) {
      start_drain(state);
    }
  });
}

std::optional<std::uint32_t> DecisionProviderManager::child_pid_for_testing() {
  return state_
      .with([](State& state) -> std::optional<std::uint32_t> {
        if (!state.child) return std::nullopt;
        return state.child->process->pid();
      })
      .value_or(std::nullopt);
}

DecisionProviderManager& decision_provider_manager() {
  static DecisionProviderManager manager;
  return manager;
}

Result<DecisionEndpoint> ensure_decision_provider(bool start) {
  return decision_provider_manager().ensure(start);
}

void mark_decision_provider_ready(const DecisionEndpoint& probed) {
  decision_provider_manager().mark_ready(probed);
}

Result<void> drain_decision_provider() { return decision_provider_manager().drain(); }

bool decision_automatic_enabled() { return current_decision_settings().automatic; }

}  // namespace vellumo::decision
