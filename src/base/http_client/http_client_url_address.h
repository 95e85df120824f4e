#pragma once
// Where a transfer of the HTTP client connects, as libcurl itself reads the URL it is handed. A
// rule that judges an address with a parser of its own compares that reading with this one, so
// that what the rule accepts is what the client asks for.
//
// Thread model: any thread.
#include <cstdint>
#include <optional>
#include <string>

namespace vellumo {

struct UrlAddress {
  std::string scheme;            // lower case
  std::string host;              // as libcurl connects to it: percent-decoded, IPv6 in brackets
  std::uint16_t port = 0;        // the scheme's default port when the URL names none; 0: none
  bool has_credentials = false;  // a user name, a password or login options
};

// `url` read by the same parse the client's transfers use (parsed_url). None when libcurl
// refuses the URL, in which case a transfer of it fails before it connects.
std::optional<UrlAddress> libcurl_url_address(const std::string& url);

}  // namespace vellumo
