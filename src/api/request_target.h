#pragma once
// The parts of a request target ("/path?query") that routing and handlers use.
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "api/http_types.h"

namespace vellumo::gateway {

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

}  // namespace vellumo::gateway
