#pragma once
// The API server on a loopback address and an ephemeral port, its io_context on two threads;
// destroying it stops the io_context and joins the threads.
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "base/error.h"
#include "api/http_server.h"
#include "api/route_table.h"

namespace vellumo::api::testing {

class TestApiServer {
 public:
  explicit TestApiServer(RouteTable routes, ServerTimings timings = {},
                         const std::string& address = "127.0.0.1");
  ~TestApiServer();
  TestApiServer(const TestApiServer&) = delete;
  TestApiServer& operator=(const TestApiServer&) = delete;

  // The bound endpoint, or the start error.
  const Result<boost::asio::ip::tcp::endpoint>& started() const { return started_; }
  boost::asio::ip::tcp::endpoint endpoint() const { return started_.value(); }

 private:
  boost::asio::io_context io_;
  Result<boost::asio::ip::tcp::endpoint> started_;
  std::vector<std::thread> threads_;
};

// A table built from routers, failing the test when a merge is refused.
RouteTable table_of(std::vector<Router> routers);
RouteTable table_of(Router router);

// A table whose router "main" serves `method` `path` with `handler`, and nothing else.
RouteTable one_route(http::verb method, const char* path, Handler handler);

// The decision routes' body limit in these tests, as their router sets it.
inline constexpr std::uint64_t kDecisionBodyLimit = 8'388'608;

// A table shaped like the application's, every route served by `handler`: router "main" with
// GET /health, GET and DELETE /v1/vellumo/logs, DELETE /v1/vellumo/queue/{request_id} and
// POST /v1/chat/completions; "continuity" with GET /v1/vellumo/continuity/tasks/{id}; "decision"
// (body limit kDecisionBodyLimit) with POST /v1/systemone.
RouteTable api_like_routes(const Handler& handler);

// "<METHOD> <path> params[k=v,...] query[k=v,...] body=<bytes> peer=<ip>".
std::string describe(const HttpRequest& request);

// A handler answering 200 with describe(request) as a text body.
Handler describing_handler();

}  // namespace vellumo::api::testing
