#pragma once
// GET /health: whether the gateway can serve inference now, which backend it forwards to, the
// loaded context length and how the main GPU stands thermally.
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <string>
#include <string_view>

#include "api/http_types.h"

namespace vellumo::core {
class RuntimeState;
}

namespace vellumo::api {

// The health URL of a local engine's base URL: white space trimmed, every trailing "/" and
// then every trailing "/v1" removed, "/health" appended.
std::string engine_health_url(std::string_view base_url);

// Answers one flat JSON object (keys in ascending byte order) with status 200, or 503 when the
// backend cannot serve; `status` is "ok" below 300, the backend word otherwise. Probes a
// "local", "tandrel2" or "fenn4" engine once over the shared client within `probe_timeout`,
// asks the BrambleDex runner in "brambledex" mode (its model list within
// `brambledex_timeout`), and sends nothing in any other mode.
// Reads each lock only to copy (poisoned locks give the defaults) and keeps nothing.
boost::asio::awaitable<Response> health_handler(core::RuntimeState& state,
                                                std::chrono::milliseconds probe_timeout,
                                                std::chrono::milliseconds brambledex_timeout);

}  // namespace vellumo::api
