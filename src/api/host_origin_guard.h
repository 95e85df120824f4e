#pragma once
// The guard in front of every route: the API listens on loopback, but a web page in any browser
// on the machine can still reach it. A request is refused unless its Host names the loopback
// interface (stopping DNS rebinding) and any Origin it carries is one the CORS policy allows
// (stopping cross-site requests). Clients that send no Origin (agents, SDKs, curl) pass.
#include <optional>
#include <string_view>

#include "api/cors.h"
#include "api/http_types.h"

namespace vellumo::api {

// None when the request may go on to routing. Otherwise its 403 answer with a JSON body
// {"error":{"message":...,"type":"vellumo_error"}}: "Forbidden host: only loopback names are
// served" when Host is missing, repeated or not a loopback name; "Forbidden origin: not an
// allowed origin" when an Origin is present (once or more) and not allowed.
std::optional<CompleteResponse> refuse_foreign_request(const http::fields& headers,
                                                       const CorsPolicy& cors);

}  // namespace vellumo::api
