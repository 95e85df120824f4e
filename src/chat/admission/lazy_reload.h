#pragma once
// The lazy reload: a managed engine that was unloaded while idle is loaded again, with the last
// launch request, by the first request that needs it.
#include <boost/asio/awaitable.hpp>

#include <expected>

#include "chat/chat_request.h"
#include "chat/chat_stage.h"

namespace vellumo::chat {

// What the reload step found, for the queue wait's check after the turn.
struct ReloadCheck {
  // A managed-engine mode with a last launch request recorded at the check.
  bool reloadable = false;
  // The engine was started (or another load finished) during the step, so the backend the
  // request was prepared for may name an engine that no longer runs: the snapshot is taken
  // again.
  bool engine_started = false;
};

// Whether `run_lazy_reload` would load the engine for a request of `mode` now: a managed-engine
// mode with a last launch request recorded while model_loaded is clear.
bool lazy_reload_due(const core::RuntimeState& state, core::BackendMode mode);

// Runs only in a managed-engine mode with a last launch request recorded (the answered check is
// reloadable then) while model_loaded is clear. Restarts the Moktal candidate engine, or waits for
// another load that holds load_busy (request.timing.reload_wait_step, at most 240 checks), or
// claims load_busy and awaits load_llama_server_model under a request id of its own (with the
// adaptive-prefill retry ladder), reporting the outcome as runtime progress. Continues when the
// model is loaded; every failure is logged (warning, "lazy_reload", the text) under the
// request's id and answered 503 with the text and Retry-After "30" when the GPU is still
// cooling after a thermal vent, else "5". load_busy is released on every path. Answers the
// check, or the refusal.
boost::asio::awaitable<StageResult<ReloadCheck>> run_lazy_reload(const ChatRequest& request);

}  // namespace vellumo::chat
