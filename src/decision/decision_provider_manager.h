#pragma once
// The managed decision provider: the one Python child process that answers decision requests
// on a loopback port. Unmanaged (settings "automatic" false), callers are sent to the provider
// the user runs at kUnmanagedProviderUrl and nothing is started or watched. Managed, a caller
// that may start one gets a child spawned on a free port with a fresh bearer key; the child has
// decision_start_timeout to answer "ready" to a caller's probe, is drained (told to exit by the
// end of its standard input) when settings or assets change, and has its tree ended when it
// still runs decision_drain_grace after that. A failed start, or a child that ended with a
// non-zero code, holds further starts back for decision_retry_cooldown.
//
// Thread model: any thread (async tasks, the blocking asset picker). One lock guards the whole
// state and is held for a whole start (asset checks, lease probe, port, log file, spawn), so at
// most one start runs and a second caller then sees the new child; none of these steps waits
// for the network or the child. Readiness is learnt only from the callers' own probes.
#include <cstdint>
#include <memory>
#include <optional>

#include "base/clock.h"
#include "base/error.h"
#include "base/guarded.h"
#include "base/timing.h"
#include "decision/decision_endpoint.h"
#include "platform/process/process.h"

namespace vellumo::decision {

class DecisionProviderManager {
 public:
  // Times come from `clock`, which must outlive the manager.
  explicit DecisionProviderManager(const Clock& clock = system_clock(), const Timing& timing = {});
  // Ends the child's tree and reaps it, if one is still recorded.
  ~DecisionProviderManager();
  DecisionProviderManager(const DecisionProviderManager&) = delete;
  DecisionProviderManager& operator=(const DecisionProviderManager&) = delete;

  // The endpoint to talk to, or why there is none: "DECISION_MANAGER_UNAVAILABLE",
  // "DECISION_PROCESS_UNKNOWN", "DECISION_DRAINING", "DECISION_START_TIMEOUT",
  // "DECISION_RETRY_COOLDOWN", "DECISION_IDLE" (no child and `start` false), an asset code,
  // "GPU_LEASE_UNAVAILABLE", "GPU_LEASE_BUSY", "DECISION_PORT_UNAVAILABLE",
  // "DECISION_LOG_UNAVAILABLE", "DECISION_START_FAILED", or "DECISION_STARTING" when this call
  // has just spawned a child. Only with `start` true does it spawn. Never waits for the child.
  Result<DecisionEndpoint> ensure(bool start);

  // Marks the recorded child ready when `probed` is its endpoint exactly (URL and key), so an
  // answer about an earlier child never marks a newer one. Nothing when the lock is broken.
  void mark_ready(const DecisionEndpoint& probed);

  // Tells the recorded child to exit (closes its standard input). Error:
  // "DECISION_MANAGER_UNAVAILABLE".
  Result<void> drain();

  // Test hooks: the recorded child's process id; end the child's tree and forget all state;
  // break the lock.
  std::optional<std::uint32_t> child_pid_for_testing();
  void reset_for_testing();
  void poison_for_testing() { state_.poison_for_testing(); }

 private:
  struct ManagedChild {
    std::unique_ptr<platform::Child> process;
    DecisionEndpoint endpoint;
  };

  struct State {
    std::optional<ManagedChild> child;  // from its spawn until it is seen to have ended
    Clock::MonotonicPoint started_at;   // when `child` was spawned
    bool ready = false;                 // `child` answered "ready"
    bool draining = false;              // `child` was told to exit
    Clock::MonotonicPoint drain_since;  // when it was told, while `draining`
    std::optional<Clock::MonotonicPoint> retry_not_before;  // no start before this
  };

  // What the recorded child means for a caller: an answer, or none when no child is left.
  std::optional<Result<DecisionEndpoint>> check_child(State& state);
  // Marks the child told to exit and closes its input.
  void start_drain(State& state);
  // Forgets an ended child; a non-zero exit code arms the cooldown.
  void forget_child(State& state, const platform::ExitStatus& status);
  // Ends the recorded child's tree and reaps it.
  static void end_child(State& state);
  // Starts a child and records it; the failure code otherwise.
  Result<void> start_child(State& state);

  const Clock& clock_;                                    // constant after construction
  const Timing timing_;                                   // constant after construction
  Guarded<State> state_{"DECISION_MANAGER_UNAVAILABLE"};  // the one lock of the manager
};

// The manager of this process.
DecisionProviderManager& decision_provider_manager();

// The same operations on decision_provider_manager().
Result<DecisionEndpoint> ensure_decision_provider(bool start);
void mark_decision_provider_ready(const DecisionEndpoint& probed);
Result<void> drain_decision_provider();

// "automatic" of the current settings: whether the provider is managed.
bool decision_automatic_enabled();

}  // namespace vellumo::decision
