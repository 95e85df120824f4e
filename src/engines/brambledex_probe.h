#pragma once
// The BrambleDex runtime status probe: what state the BrambleDex runner is in right now.
//
// Serves the chat pipeline and /health (which race it against the request's cancellation) and
// the window commands alike. It never starts or stops the runner; it only reaps one that has
// exited on its own (see brambledex_runner_alive). Any number of probes may run at once; the
// last one's stores win.
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <optional>
#include <string>

#include "base/error.h"
#include "engines/brambledex_runtime_status.h"

namespace vellumo::core {
class RuntimeState;
}

namespace vellumo::engines {

// What a caller reads of a probe's answer.
enum class BrambleDexProbeUse {
  // Every field, as described at probe_brambledex_runtime.
  status,
  // Only `ready` and whether the phase is "loading" or "recovering" (the /health route). The
  // runner's log is then read only for a live runner that did not verify, the one case where
  // it decides between those: a ready runner's detail is the default label, and a runner that
  // is not alive (or another backend) answers "stopped" "Click Load model to start BrambleDex.".
  readiness,
  // Every field, but a live runner is not asked: its log tells how far it is. For a start
  // whose runner does not own its port yet, so that the credential goes to no other listener.
  log_only,
};

// The runner's label, or "Qwen4 35B A3B · 64K · Tesla P100 · authenticated local API" when it
// reports none.
std::string brambledex_label_or_default(std::optional<std::string> label);

// One probe. A live runner, with "brambledex" the backend mode and a desktop credential set,
// is asked for GET http://127.0.0.1:51436/v1/models with that credential as bearer token,
// bounded by `models_timeout` for the whole exchange. A verified answer with a valid capacity
// (1 to 4 batch slots, an active limit of 1 to the batch slots) and generation id answers
// "ready" with the runner's figures and sets model_loaded and the verified slot figures;
// otherwise the phase comes from the runner's latest log line (read_brambledex_phase) and
// model_loaded is cleared. Without a live runner, or in another backend mode, the verified
// slot figures go back to 1 as well.
//
// Whatever goes wrong with the runner (unreachable, slow, another model, a malformed answer,
// exited) is a status. Errors of the probe itself: "Runtime lock failed", the operating
// system's text of a failed exit query, "Config lock failed".
//
// The runner lock is taken on `state.blocking` (when set), so a probe that waits for a stop
// holding that lock keeps no io thread. The log is read on `state.blocking`, never on the
// caller's thread. May be abandoned at either
// of its awaits (the model-list request, the log read): the shared stores happen between them.
// REQUIRES: `state.blocking` is set (the blocking pool) whenever the log is read.
boost::asio::awaitable<Result<BrambleDexRuntimeStatus>> probe_brambledex_runtime(
    core::RuntimeState& state, std::chrono::milliseconds models_timeout,
    BrambleDexProbeUse use = BrambleDexProbeUse::status);

}  // namespace vellumo::engines
