#include "api/host_origin_guard.h"

#include <boost/beast/core/string.hpp>
#include <nlohmann/json.hpp>

#include <array>
#include <charconv>
#include <cstdint>

namespace vellumo::gateway {

namespace {

constexpr std::array<std::string_view, 3> kLoopbackNames = {"127.0.0.1", "localhost", "[::1]"};

bool is_port(std::string_view text) {
  std::uint16_t port = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
  return !text.empty() && error == std::errc{} && end == text.data() + text.size();
}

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

bool is_loopback_host(std::string_view host) {
  for (std::string_view name : kLoopbackNames) {
    if (host.size() < name.size() || !boost::beast::iequals(host.substr(0, name.size()), name)) {
      continue;
    }
    const std::string_view rest = host.substr(name.size());
    if (rest.empty() || (rest.front() == ':' && is_port(rest.substr(1)))) {
      return true;
    }
  }
  return false;
}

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

}  // namespace vellumo::gateway
