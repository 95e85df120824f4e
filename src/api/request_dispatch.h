#pragma once
// The layers a request passes before its handler, in their one fixed order:
//   1. the host/origin guard (403),
//   2. the request target (400 when it is not an origin-form path),
//   3. the CORS preflight, answered here without a handler,
//   4. the route table (404 for an unknown path, 405 for a known path with another method).
// The body limit of the matched route and the CORS headers of the answer follow in the session.
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.h"
#include "api/cors.h"
#include "api/http_types.h"
#include "api/route_table.h"

namespace vellumo::api {

// The parts of a request target ("/path?query") that routing and handlers use.
struct RequestTarget {
  std::string path;                    // as received, percent-encoded, without the query
  std::vector<std::string> segments;   // the path's segments, each percent-decoded on its own
                                       // (so "%2F" stays inside its segment)
  Params query;                        // the query's pairs, percent-decoded, "+" read as a space;
                                       // a pair without "=" has the empty value
};

// Parses an origin-form target ("/" followed by the path, then an optional "?query").
// Error "Invalid request target": any other form (absolute URL, "*"), or a malformed
// percent-escape.
Result<RequestTarget> parse_request_target(std::string_view target);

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

}  // namespace vellumo::api
