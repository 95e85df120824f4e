/*
 * Decides by exact text comparison which origins may read answers, and writes the matching
 * headers. Preflight and ordinary answers both get their origin headers from decorate().
 */
#include "api/cors.h"

#include <algorithm>

namespace vellumo::api {

namespace {

constexpr std::string_view kAllowedMethods = "GET,POST,DELETE,OPTIONS";
constexpr std::string_view kAnyHeader = "*";

}  // namespace

std::vector<std::string> vellumo_cors_origins() {
  return {"http://vellumo.localhost", "https://vellumo.localhost", "vellumo://localhost",
          "http://localhost:11435", "http://127.0.0.1:11435"};
}

Result<CorsPolicy> CorsPolicy::create(std::vector<std::string> origins) {
  if (origins.empty()) {
    return fail("CORS origin list is empty");
  }
  // Origins are compared as plain text, so a "*" would match only the literal origin "*".
  if (std::ranges::find(origins, "*") != origins.end()) {
    return fail("CORS origin list must not hold the wildcard \"*\"");
  }
  return CorsPolicy(std::move(origins));
}

bool CorsPolicy::allows(std::string_view origin) const {
  return std::ranges::find(origins_, origin) != origins_.end();
}

bool CorsPolicy::is_preflight(http::verb method, const http::fields& headers) {
  return method == http::verb::options && headers.count(http::field::origin) > 0 &&
         headers.count(http::field::access_control_request_method) > 0;
}

CompleteResponse CorsPolicy::preflight_answer(std::string_view origin) const {
  CompleteResponse answer;
  answer.headers.set(http::field::access_control_allow_methods, kAllowedMethods);
  answer.headers.set(http::field::access_control_allow_headers, kAnyHeader);
  // This checks the origin again; one not on the list would get the method and header fields but
  // no allowed origin.
  decorate(answer.headers, origin);
  return answer;
}

void CorsPolicy::decorate(http::fields& answer_headers,
                          std::optional<std::string_view> origin) const {
  if (!origin || !allows(*origin)) {
    return;
  }
  answer_headers.set(http::field::access_control_allow_origin, *origin);
  // insert() adds a field where set() would replace one, so a Vary already on the answer survives.
  answer_headers.insert(http::field::vary, "Origin");
}

}  // namespace vellumo::api
