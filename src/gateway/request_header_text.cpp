/*
 * Hands the lookup to agents::readable_header, so both namespaces read a header by the same rule.
 */
#include "gateway/request_header_text.h"

#include "agents/request_header_text.h"

namespace vellumo::gateway {

std::optional<std::string> request_header_text(const boost::beast::http::fields& headers,
                                               std::string_view name) {
  return agents::readable_header(headers, name);
}

}  // namespace vellumo::gateway
