#include "api/host_origin_guard.h"

#include <nlohmann/json.hpp>

#include "base/loopback_host.h"

namespace vellumo::api {

namespace {

CompleteResponse forbidden(std::string_view message) {
  const nlohmann::ordered_json body = {
      {"error", {{"message", message}, {"type", "vellumo_error"}}}};
  CompleteResponse answer{http::status::forbidden, {}, body.dump()};
  answer.headers.set(http::field::content_type, "application/json");
  return answer;
}

bool host_is_loopback(const http::fields& headers) {
  return headers.count(http::field::host) == 1 && is_loopback_host(headers[http::field::host]);
}

bool origin_is_allowed(const http::fields& headers, const CorsPolicy& cors) {
  const auto [first, last] = headers.equal_range(http::field::origin);
  for (auto field = first; field != last; ++field) {
    if (!cors.allows(field->value())) {
      return false;
    }
  }
  return true;
}

}  // namespace

std::optional<CompleteResponse> refuse_foreign_request(const http::fields& headers,
                                                       const CorsPolicy& cors) {
  if (!host_is_loopback(headers)) {
    return forbidden("Forbidden host: only loopback names are served");
  }
  if (!origin_is_allowed(headers, cors)) {
    return forbidden("Forbidden origin: not an allowed origin");
  }
  return std::nullopt;
}

}  // namespace vellumo::api
