/*
 * Recognises loopback hosts by prefix: the URL check cuts out the authority and passes it to the
 * host check, which matches a known name and then accepts only nothing or a port after it.
 */
#include "base/loopback_host.h"

#include <array>
#include <charconv>
#include <cstdint>

#include "base/http_client/http_client_field_name.h"

namespace vellumo {

namespace {

constexpr std::array<std::string_view, 3> kLoopbackNames = {"127.0.0.1", "localhost", "[::1]"};

bool is_port(std::string_view text) {
  std::uint16_t port = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
  // The end check refuses trailing text such as "80x"; 65536 fails as out of range for 16 bits.
  return !text.empty() && error == std::errc{} && end == text.data() + text.size();
}

}  // namespace

bool is_loopback_host(std::string_view host) {
  for (std::string_view name : kLoopbackNames) {
    // Host names compare without regard to ASCII case, as header field names do.
    if (host.size() < name.size() || !same_field_name(host.substr(0, name.size()), name)) {
      continue;
    }
    // What follows the name decides: "localhost.example.com" leaves ".example.com" and is refused,
    // and so is "localhost:", whose port is empty.
    const std::string_view rest = host.substr(name.size());
    if (rest.empty() || (rest.front() == ':' && is_port(rest.substr(1)))) {
      return true;
    }
  }
  return false;
}

bool url_names_loopback_host(std::string_view url) {
  const std::size_t scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) {
    return false;
  }
  const std::string_view rest = url.substr(scheme_end + 3);
  const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  return authority.find('@') == std::string_view::npos && is_loopback_host(authority);
}

}  // namespace vellumo
