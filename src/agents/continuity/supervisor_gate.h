#pragma once
// When the continuity supervisor may look for a task to resume at all.
namespace vellumo::core {
class RuntimeState;
}

namespace vellumo::agents {

// True when supervisor.json in the store's folder enables the supervisor, a model is loaded,
// and no inference request is queued, admitted or in progress. The counters are read once,
// without holding anything: a request that arrives right after does not stop a resume that
// has begun. Blocking (reads the settings file). REQUIRES: state.continuity_store is set.
bool supervisor_gate_open(core::RuntimeState& state);

}  // namespace vellumo::agents
