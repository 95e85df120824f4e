/*
 * Turns a request head into either a finished answer or a matched route with its decoded target.
 * Each check returns as soon as it has an answer, so a refused request is turned away before its
 * target is parsed, and the route table sees only well-formed targets. Parsing copies the parts it
 * keeps, so they don't depend on the caller's target text.
 */
#include "api/request_dispatch.h"

#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>

#include "api/host_origin_guard.h"

namespace vellumo::api {

namespace {

CompleteResponse route_miss_answer(const RouteMiss& miss) {
  if (!miss.method_not_allowed()) {
    return CompleteResponse{http::status::not_found};
  }
  std::string allow;
  // The separator goes before each method but the first, so GET and POST give "GET, POST".
  for (http::verb method : miss.allowed) {
    allow += (allow.empty() ? "" : ", ") + std::string(http::to_string(method));
  }
  CompleteResponse answer{http::status::method_not_allowed};
  answer.headers.set(http::field::allow, allow);
  return answer;
}

}  // namespace

Result<RequestTarget> parse_request_target(std::string_view target) {
  boost::system::result<boost::urls::url_view> url = boost::urls::parse_origin_form(target);
  if (!url) {
    return fail("Invalid request target");
  }
  RequestTarget parsed;
  parsed.path = std::string(url->encoded_path());
  // For "/a%2Fb/c" the segments are "a/b" and "c", while path keeps the escape.
  for (std::string segment : url->segments()) {
    parsed.segments.push_back(std::move(segment));
  }
  std::vector<Params::Entry> pairs;
  for (boost::urls::param pair : url->params()) {
    pairs.emplace_back(std::move(pair.key), std::move(pair.value));
  }
  parsed.query = Params(std::move(pairs));
  return parsed;
}

std::variant<CompleteResponse, RoutedRequest> dispatch_request_head(const RouteTable& routes,
                                                                    const CorsPolicy& cors,
                                                                    http::verb method,
                                                                    std::string_view target,
                                                                    const http::fields& headers) {
  if (std::optional<CompleteResponse> refusal = refuse_foreign_request(headers, cors)) {
    return std::move(*refusal);
  }
  Result<RequestTarget> parsed = parse_request_target(target);
  if (!parsed) {
    return plain_text_response(http::status::bad_request, parsed.error());
  }
  // Answered before routing, since a preflight whose path has no OPTIONS route would otherwise end
  // as a 404 or 405.
  if (CorsPolicy::is_preflight(method, headers)) {
    return cors.preflight_answer(headers[http::field::origin]);
  }
  auto match = routes.match(method, parsed->segments);
  if (!match) {
    return route_miss_answer(match.error());
  }
  // The route stays a pointer, so the table must outlive the result. The target is moved only now
  // because matching read its segments.
  return RoutedRequest{match->route, std::move(match->path_params), std::move(*parsed)};
}

}  // namespace vellumo::api
