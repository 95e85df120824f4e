/*
 * Runs the real API server inside a test and builds the route tables it serves. The constructor
 * binds and starts the server first and adds threads only when that succeeded, so a test checks
 * started() before it asks for the endpoint. The table helpers all end in the table_of that merges
 * a list of routers, where a refused merge fails the test. The describing handler turns a request
 * into one line of text, so a test can compare what reached the handler.
 */
#include "test_api_server.h"

#include <gtest/gtest.h>

#include <boost/asio/ip/address.hpp>

namespace vellumo::api::testing {

namespace asio = boost::asio;

// Port 0 lets the system pick a free port, which started_ then holds. The initializer uses io_, so
// io_ must stay declared before started_.
TestApiServer::TestApiServer(RouteTable routes, ServerTimings timings,
                             const std::string& address)
    : started_(start_api_server({io_.get_executor()}, asio::ip::make_address(address), 0,
                                std::move(routes),
                                CorsPolicy::create(vellumo_cors_origins()).value(), timings)) {
  if (!started_) {
    return;
  }
  for (int i = 0; i < 2; ++i) {
    threads_.emplace_back([this] { io_.run(); });
  }
}

TestApiServer::~TestApiServer() {
  // Stopping comes first: a listening server always has pending work, so run() would not return by
  // itself and join() would block.
  io_.stop();
  for (std::thread& thread : threads_) {
    thread.join();
  }
}

RouteTable table_of(std::vector<Router> routers) {
  RouteTable table;
  for (Router& router : routers) {
    const Result<void> merged = table.merge(std::move(router));
    EXPECT_TRUE(merged.has_value()) << merged.error();
  }
  return table;
}

RouteTable table_of(Router router) {
  std::vector<Router> routers;
  routers.push_back(std::move(router));
  return table_of(std::move(routers));
}

RouteTable one_route(http::verb method, const char* path, Handler handler) {
  Router main("main");
  main.add(method, path, std::move(handler));
  return table_of(std::move(main));
}

RouteTable api_like_routes(const Handler& handler) {
  Router main("main");
  main.add(http::verb::get, "/health", handler)
      .add(http::verb::get, "/v1/vellumo/logs", handler)
      .add(http::verb::delete_, "/v1/vellumo/logs", handler)
      .add(http::verb::delete_, "/v1/vellumo/queue/{request_id}", handler)
      .add(http::verb::post, "/v1/chat/completions", handler);
  Router continuity("continuity");
  continuity.add(http::verb::get, "/v1/vellumo/continuity/tasks/{id}", handler);
  Router decision("decision", kDecisionBodyLimit);
  decision.add(http::verb::post, "/v1/systemone", handler);
  std::vector<Router> routers;
  routers.push_back(std::move(main));
  routers.push_back(std::move(continuity));
  routers.push_back(std::move(decision));
  return table_of(std::move(routers));
}

namespace {

std::string join(const Params& params) {
  std::string text;
  for (const auto& [name, value] : params.entries()) {
    // The comma goes before every entry but the first, giving for example "a=1,b=2".
    text += (text.empty() ? "" : ",") + name + "=" + value;
  }
  return text;
}

}  // namespace

std::string describe(const HttpRequest& request) {
  return std::string(http::to_string(request.method)) + " " + request.path + " params[" +
         join(request.path_params) + "] query[" + join(request.query) +
         "] body=" + std::to_string(request.body.size()) + " peer=" + request.peer_ip();
}

Handler describing_handler() {
  return [](HttpRequest request) -> asio::awaitable<Response> {
    co_return plain_text_response(http::status::ok, describe(request));
  };
}

}  // namespace vellumo::api::testing
