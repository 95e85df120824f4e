#include "chat/forwarding/upstream_error_relay.h"

#include <utility>

#include "base/http_headers.h"

namespace vellumo::gateway {

CompleteResponse relay_upstream_error(int status, std::optional<std::string_view> content_type,
                                      std::string body) {
  if (status < 100 || status > 999) {
    return CompleteResponse{http::status::bad_gateway, {}, {}};
  }
  CompleteResponse answer{static_cast<http::status>(status), {}, std::move(body)};
  if (auto visible = header_value_str(content_type)) {
    answer.headers.set(http::field::content_type, *visible);
  }
  return answer;
}

}  // namespace vellumo::gateway
