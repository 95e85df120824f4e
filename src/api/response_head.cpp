/*
 * Builds the head of an answer in one string: status line, fields, then the blank line that ends
 * it.
 */
#include "api/response_head.h"

#include <boost/beast/http/status.hpp>

namespace vellumo::api {

namespace http = boost::beast::http;

std::string response_head_bytes(const http::response_header<>& header) {
  const unsigned version = header.version();
  const unsigned code = header.result_int();
  // Each digit is worked out on its own: version 11 gives "1.1" and code 404 gives 4, 0 and 4. The
  // array has no terminating zero, so its size is exactly the text's length.
  const char status_line[] = {'H', 'T', 'T', 'P', '/',
                              static_cast<char>('0' + version / 10), '.',
                              static_cast<char>('0' + version % 10), ' ',
                              static_cast<char>('0' + code / 100),
                              static_cast<char>('0' + code / 10 % 10),
                              static_cast<char>('0' + code % 10), ' '};
  const auto reason =
      header.reason().empty() ? http::obsolete_reason(header.result()) : header.reason();
  std::string bytes;
  // Only a starting capacity; a longer head makes the string grow.
  bytes.reserve(256);
  bytes.append(status_line, sizeof status_line);
  bytes.append(reason.data(), reason.size());
  bytes.append("\r\n");
  for (const auto& field : header) {
    const auto name = field.name_string();
    const auto value = field.value();
    bytes.append(name.data(), name.size());
    bytes.append(": ");
    bytes.append(value.data(), value.size());
    bytes.append("\r\n");
  }
  bytes.append("\r\n");
  return bytes;
}

}  // namespace vellumo::api
