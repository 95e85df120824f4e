#pragma once
// The health probe of the local engine before a request is queued for it.
#include <boost/asio/awaitable.hpp>

#include <string>
#include <string_view>

#include "chat/chat_request.h"
#include "chat/chat_stage.h"

namespace vellumo::gateway {

// The engine's health URL: the base URL without surrounding white space and trailing "/",
// one trailing "/v1" removed, then "/health".
std::string local_health_url(std::string_view base_url);

// For the modes "local", "tandrel2" and "fenn4": GET the engine's health URL on the shared
// client within request.timing.health_probe. A 2xx answer continues. Otherwise logs (error,
// "backend_not_ready", text, statusCode, elapsedMs, model, stream) and refuses with
// Retry-After "5": 503 "Local llama.cpp runtime is not running or is not responding. Load the
// model in Vellumo first." when the engine could not be reached in time, 503 "Local GGUF model
// is still loading. Check Vellumo Model Load / Engine Log and available RAM." for its 503, and
// 502 "Local llama.cpp runtime is not ready. Check Engine Log." for any other status.
boost::asio::awaitable<StageResult<>> probe_local_engine_health(const ChatRequest& request);

}  // namespace vellumo::gateway
