/*
 * Takes the reason phrase from Boost.Beast's status table.
 */
#include "base/http_client/http_status_text.h"

#include <boost/beast/http/status.hpp>

#include <string_view>

#include <fmt/format.h>

namespace vellumo {

std::string http_status_text(int code) {
  namespace http = boost::beast::http;
  // Negative codes are caught before the cast, which would turn -1 into a huge unsigned number;
  // codes Beast does not know also become unknown.
  const http::status status =
      code < 0 ? http::status::unknown : http::int_to_status(static_cast<unsigned>(code));
  if (status == http::status::unknown) {
    return fmt::format("{} <unknown status code>", code);
  }
  const auto reason = http::obsolete_reason(status);
  return fmt::format("{} {}", code, std::string_view(reason.data(), reason.size()));
}

}  // namespace vellumo
