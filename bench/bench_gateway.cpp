/*
 * Wires the gateway in dependency order: the run time's executors go into the initial state, the
 * state into the API, and the threads start last.
 */
#include "bench_gateway.h"

#include <fmt/format.h>

#include <utility>

#include "api/routes/serve_local_api.h"
#include "base/http_client/http_client.h"
#include "support/test_state.h"

namespace vellumo::bench {

std::unique_ptr<BenchGateway> start_bench_gateway(std::string mode, std::uint16_t engine_port) {
  auto started = std::make_unique<BenchGateway>();
  core::RuntimeStateInit init;
  init.http = HttpClient::create(started->runtime.io_executors()).value();
  init.blocking = started->runtime.blocking_executor();
  init.backend_config.mode = core::ConfiguredMode::from_text(mode);
  init.backend_config.base_url = fmt::format("http://127.0.0.1:{}/v1", engine_port);
  started->state =
      std::make_shared<core::RuntimeState>(vellumo::testing::with_request_queue(std::move(init)));
  auto api =
      api::start_local_api(started->runtime.io_executors(), started->runtime.blocking_executor(),
                           started->state, boost::asio::ip::make_address_v4("127.0.0.1"), 0);
  // Returning here destroys a run time that was never started, so the caller has nothing to stop.
  if (!api) {
    return nullptr;
  }
  started->runtime.start();
  // The API was asked for port 0, so the system picked the number and only the listening API knows
  // it.
  started->port = api->port();
  return started;
}

}  // namespace vellumo::bench
