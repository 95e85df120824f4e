/*
 * Counts the fields named `name` first, so a repeated header gives none instead of one of its
 * values.
 */
#include "chat/intake/unique_header_text.h"

#include "agents/request_header_text.h"

namespace vellumo::gateway {

std::optional<std::string> unique_header_text(const boost::beast::http::fields& headers,
                                              std::string_view name) {
  if (headers.count(name) != 1) {
    return std::nullopt;
  }
  return agents::readable_header(headers, name);
}

}  // namespace vellumo::gateway
