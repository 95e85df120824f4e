#pragma once
// The API server's CORS policy: a fixed list of allowed origins (never the wildcard), the
// methods GET, POST, DELETE and OPTIONS, and any request header. Credentials, exposed headers
// and a max age are not set.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "api/http_types.h"

namespace vellumo::api {

// The origins allowed to call the API, in this order: the desktop window's page over http and
// https under its reserved host in the localhost domain, its custom-scheme origin, and a page
// served by the API server itself under either loopback name.
std::vector<std::string> vellumo_cors_origins();

class CorsPolicy {
 public:
  // Errors: the list is empty or holds the wildcard "*".
  static Result<CorsPolicy> create(std::vector<std::string> origins);

  // True when `origin` is exactly one of the allowed origins.
  bool allows(std::string_view origin) const;

  // True for a CORS preflight: an OPTIONS request carrying Origin and
  // Access-Control-Request-Method.
  static bool is_preflight(http::verb method, const http::fields& headers);

  // The answer to a preflight from `origin` (already checked by the caller to be allowed):
  // 200 with the allowed origin, methods and headers, empty body.
  CompleteResponse preflight_answer(std::string_view origin) const;

  // Adds Access-Control-Allow-Origin (and Vary: Origin) to an answer when the request's
  // `origin` is allowed; adds nothing otherwise.
  void decorate(http::fields& answer_headers, std::optional<std::string_view> origin) const;

  const std::vector<std::string>& origins() const { return origins_; }

 private:
  explicit CorsPolicy(std::vector<std::string> origins) : origins_(std::move(origins)) {}

  std::vector<std::string> origins_;
};

}  // namespace vellumo::api
