#include "api/routes/serve_local_api.h"

#include <string>
#include <utility>

#include "agents/continuity/continuity_router.h"
#include "api/cors.h"
#include "api/http_server.h"
#include "api/routes/api_routes.h"
#include "base/log.h"
#include "core/runtime_state.h"
#include "core/settings/app_paths.h"
#include "core/settings/backend_route_file.h"
#include "core/settings/path_text.h"
#include "decision/decision_routes.h"

namespace vellumo::api {

namespace {

std::unexpected<std::string> report_failure(std::string error) {
  log_error("Vellumo API server failed: {}", error);
  return fail(std::move(error));
}

// The one line that tells the user where the running application is: the API's address, the
// backend mode and the data folder ("none": settings are not kept).
void announce_serving(const core::RuntimeState& state,
                      const boost::asio::ip::tcp::endpoint& endpoint) {
  const std::string mode =
      state.backend_config
          .read([](const core::BackendConfig& config) { return config.mode.text(); })
          .value_or(core::default_backend_config().mode.text());
  const auto data = core::app_data_dir();
  log_info("Vellumo serving http://{}:{} \u2022 backend {} \u2022 data {}",
           endpoint.address().to_string(), endpoint.port(), mode,
           data ? core::path_to_utf8_lossy(*data) : std::string("none"));
}

}  // namespace

Result<boost::asio::ip::tcp::endpoint> start_local_api(
    std::vector<boost::asio::any_io_executor> executors, boost::asio::any_io_executor blocking,
    std::shared_ptr<core::RuntimeState> state, const boost::asio::ip::address& address,
    std::uint16_t port, const Timing& timing) {
  auto cors = CorsPolicy::create(vellumo_cors_origins());
  if (!cors) {
    return report_failure(std::move(cors.error()));
  }
  RouteTable routes;
  if (auto merged = routes.merge(decision::decision_router(state)); !merged) {
    return report_failure(std::move(merged.error()));
  }
  if (auto merged = routes.merge(api_routes(state, blocking, timing)); !merged) {
    return report_failure(std::move(merged.error()));
  }
  // A state without a ledger (some tests build one) serves no continuity routes.
  if (state->continuity_store) {
    if (auto merged =
            routes.merge(agents::continuity_router(std::move(state), std::move(blocking)));
        !merged) {
      return report_failure(std::move(merged.error()));
    }
  }
  return start_api_server(std::move(executors), address, port, std::move(routes),
                          std::move(*cors));
}

boost::asio::awaitable<void> serve_local_api(std::shared_ptr<core::RuntimeState> state,
                                             std::vector<boost::asio::any_io_executor> executors,
                                             boost::asio::any_io_executor blocking) {
  auto served = start_local_api(std::move(executors), std::move(blocking), state,
                                boost::asio::ip::make_address_v4("127.0.0.1"), kApiPort);
  // Its failures are already on standard error; the application runs on without the API.
  if (served) {
    announce_serving(*state, *served);
  }
  co_return;
}

}  // namespace vellumo::api
