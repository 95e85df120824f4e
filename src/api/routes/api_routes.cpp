/*
 * Builds one router by wrapping handler functions in small coroutine lambdas, each capturing what
 * its handler needs: the shared state and, for some, a time-out or the blocking executor. No
 * handler runs here; the lambdas wait in the router's entries until they are merged into a route
 * table and a request matches. The chat routes are added by their own function, to the same
 * router.
 */
#include "api/routes/api_routes.h"

#include <utility>

#include "chat/chat_routes.h"
#include "api/routes/context_checkpoint_route.h"
#include "api/routes/health_route.h"
#include "api/routes/logs_routes.h"
#include "api/routes/models_route.h"
#include "api/queue/queue_routes.h"
#include "api/routes/token_usage_route.h"
#include "chat/vision/vision_complete.h"

namespace vellumo::api {

Router api_routes(std::shared_ptr<core::RuntimeState> state,
                  boost::asio::any_io_executor blocking, const Timing& timing) {
  // The time-outs are copied out because `timing` is a reference, by default to a temporary that
  // is gone once this function returns, while the lambdas live on.
  const auto probe_timeout = timing.health_probe;
  const auto brambledex_timeout = timing.brambledex_status_probe;
  Router router("main");
  // The captures live in the lambda object, not in the coroutine it starts, so the stored handler
  // must stay alive until the awaitable has finished. The captured `state` in turn keeps the
  // object behind `*state` alive.
  router.add(http::verb::get, "/health",
             [state, probe_timeout, brambledex_timeout](HttpRequest)
                 -> boost::asio::awaitable<Response> {
               co_return co_await health_handler(*state, probe_timeout, brambledex_timeout);
             });
  router.add(http::verb::get, "/v1/models",
             [state](HttpRequest) -> boost::asio::awaitable<Response> {
               co_return list_models_handler(*state);
             });
  // The log and queue handlers are plain calls inside a coroutine: they run to their end without
  // suspending.
  router.add(http::verb::get, "/v1/vellumo/logs",
             [state](HttpRequest request) -> boost::asio::awaitable<Response> {
               co_return logs_handler(*state, request);
             });
  router.add(http::verb::delete_, "/v1/vellumo/logs",
             [state](HttpRequest) -> boost::asio::awaitable<Response> {
               co_return clear_logs_handler(*state);
             });
  router.add(http::verb::get, "/v1/vellumo/queue",
             [state](HttpRequest) -> boost::asio::awaitable<Response> {
               co_return queue_snapshot_handler(*state);
             });
  router.add(http::verb::delete_, "/v1/vellumo/queue/{request_id}",
             [state](HttpRequest request) -> boost::asio::awaitable<Response> {
               co_return cancel_pending_handler(*state, request);
             });
  // Needs `blocking` intact, so it must come before the token-usage route, which moves the
  // executor into its lambda.
  chat::add_chat_routes(router, state, blocking, timing);
  router.add(http::verb::post, "/v1/vellumo/vision/complete",
             [state, vision_timeout = timing.vision_complete](
                 HttpRequest request) -> boost::asio::awaitable<Response> {
               co_return co_await chat::handle_vision_complete(state, std::move(request.body),
                                                               vision_timeout);
             });
  router.add(http::verb::post, "/v1/vellumo/context/checkpoint",
             [state, checkpoint_timeout = timing.context_checkpoint](
                 HttpRequest request) -> boost::asio::awaitable<Response> {
               co_return co_await context_checkpoint_handler(state, std::move(request),
                                                             checkpoint_timeout);
             });
  router.add(http::verb::get, "/v1/vellumo/token-usage",
             [blocking = std::move(blocking)](HttpRequest request)
                 -> boost::asio::awaitable<Response> {
               co_return co_await token_usage_handler(std::move(request), blocking);
             });
  return router;
}

}  // namespace vellumo::api
