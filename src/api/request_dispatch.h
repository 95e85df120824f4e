#pragma once
// The layers a request passes before its handler, in their one fixed order:
//   1. the host/origin guard (403),
//   2. the request target (400 when it is not an origin-form path),
//   3. the CORS preflight, answered here without a handler,
//   4. the route table (404 for an unknown path, 405 for a known path with another method).
// The body limit of the matched route and the CORS headers of the answer follow in the session.
#include <string_view>
#include <variant>

#include "api/cors.h"
#include "api/http_types.h"
#include "api/request_target.h"
#include "api/route_table.h"

namespace vellumo::gateway {

// A request that reached its route.
struct RoutedRequest {
  const Route* route;   // points into the table
  Params path_params;
  RequestTarget target;
};

// The route for a request head, or the answer that ends it here. 404 and 405 have empty bodies
// (405 carries Allow with the path's methods).
std::variant<CompleteResponse, RoutedRequest> dispatch_request_head(const RouteTable& routes,
                                                                    const CorsPolicy& cors,
                                                                    http::verb method,
                                                                    std::string_view target,
                                                                    const http::fields& headers);

}  // namespace vellumo::gateway
