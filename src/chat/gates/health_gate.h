#pragma once
// The health probe of the local engine before a request is queued for it.
#include <boost/asio/awaitable.hpp>

#include <string>
#include <string_view>

#include "chat/chat_request.h"
#include "chat/chat_stage.h"

namespace vellumo::chat {

// The engine's health URL: the base URL without surrounding white space and trailing "/",
// one trailing "/v1" removed, then "/health".
std::string local_health_url(std::string_view base_url);

// Sends the probe of `probe_local_engine_health` as the request enters, so that the engine
// answers it while the front stages run: for the modes that probe, from the backend
// configuration of this moment, unless a model load is under way or due (the engine may not run
// yet). Sends nothing when that configuration cannot be read; the stages refuse that later.
boost::asio::awaitable<void> send_early_health_probe(ChatRequest& request);

// For the modes "local", "tandrel2" and "fenn4": GET the engine's health URL on the shared
// client within request.timing.health_probe (the answer of the probe sent at entry stands for
// it when that probe went to the same URL at most request.timing.early_health_probe_reuse
// before). A 2xx answer continues. Otherwise logs (error, "backend_not_ready", text,
// statusCode, elapsedMs, model, stream) and refuses with Retry-After "5": 503 "Local llama.cpp
// runtime is not running or is not responding. Load the model in Vellumo first." when the
// engine could not be reached in time, 503 "Local GGUF model is still loading. Check Vellumo
// Model Load / Engine Log and available RAM." for its 503, and 502 "Local llama.cpp runtime is
// not ready. Check Engine Log." for any other status.
boost::asio::awaitable<StageResult<>> probe_local_engine_health(ChatRequest& request);

}  // namespace vellumo::chat
