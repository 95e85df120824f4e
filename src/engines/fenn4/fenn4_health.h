#pragma once
// What answers on the Fenn4 engine's fixed address 127.0.0.1:8132, asked over GET /health.
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <string_view>

#include "base/error.h"
#include "base/http_client/http_client.h"

namespace vellumo::core {
class RuntimeState;
}

namespace vellumo::engines {

inline constexpr std::uint16_t kFenn4Port = 8132;
inline constexpr std::string_view kFenn4HealthUrl = "http://127.0.0.1:8132/health";

// The outcome of one health request that allows touching the port.
enum class Fenn4Health {
  absent,      // nothing answered (refused, timed out, any transport error)
  not_loaded,  // the expected engine, still loading its model
  loaded,      // the expected engine, "loaded" exactly true
};

// The outcome of an answer of the port: the expected engine with its `loaded` flag when the
// body is a JSON object with "service" "dexarn", "model" "fenn4_120b" and an integer
// "max_context" of at least 65536 (65536.0 fails). Errors, which forbid touching the port:
// "Port 8132 returned HTTP <code> <reason>; refusing to replace its owner" for a status outside
// 2xx (the standard reason phrase), "Port 8132 is not the expected Fenn4 service: <reason>" for
// a body that is not JSON, "Port 8132 is occupied by an unexpected model or context; no process
// was stopped" for another service, model or context. Pure.
Result<Fenn4Health> read_fenn4_health(const HttpResponse& response);

// GET kFenn4HealthUrl through the state's shared client, bounded by `timeout`, reduced by
// read_fenn4_health; a failed request is `absent`. Async; any executor of the run time.
boost::asio::awaitable<Result<Fenn4Health>> probe_fenn4_health(
    core::RuntimeState& state, std::chrono::milliseconds timeout = std::chrono::seconds(3));

}  // namespace vellumo::engines
