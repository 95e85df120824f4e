#include "catalog/runtime_release_source.h"

#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>

#include "base/http_client/http_client_url_address.h"
#include "core/ascii_case.h"

namespace vellumo::catalog {

namespace {

constexpr std::array<std::string_view, 3> kGitHubReleaseHosts = {
    "github.com", "objects.githubusercontent.com", "release-assets.githubusercontent.com"};

enum class HostRule { any, github_release };

bool is_loopback_http(const boost::urls::url_view& url) {
  return core::equals_ignoring_ascii_case(url.scheme(), "http") && url.encoded_host() == "127.0.0.1";
}

bool is_allowed_https(const boost::urls::url_view& url, HostRule hosts) {
  if (!core::equals_ignoring_ascii_case(url.scheme(), "https")) {
    return false;
  }
  if (hosts == HostRule::any) {
    return !url.encoded_host().empty();
  }
  const std::string_view host = url.encoded_host();
  const bool github = std::ranges::any_of(kGitHubReleaseHosts, [&](std::string_view known) {
    return core::equals_ignoring_ascii_case(host, known);
  });
  return github && (!url.has_port() || url.port() == "443");
}

// The port a transfer of `url` connects to: the one it names (0 when that is empty or past
// 65535), else the scheme's.
std::uint16_t port_of(const boost::urls::url_view& url) {
  if (url.has_port()) {
    return url.port_number();
  }
  return core::equals_ignoring_ascii_case(url.scheme(), "https") ? 443 : 80;
}

// Whether the HTTP client connects where Boost.URL read `url` to lead: libcurl, which the
// client hands the text, reads the same scheme, host and port and no credentials, and the port
// is a number from 1 to 65535. Boost.URL 1.81 reads "github.com:443x/evil" as port 443 and the
// path "x/evil", which libcurl refuses; every such difference refuses the address.
bool libcurl_reads_the_same(const boost::urls::url_view& url, std::string_view text) {
  const std::uint16_t port = port_of(url);
  const auto address = libcurl_url_address(std::string(text));
  return port != 0 && address && !address->has_credentials && address->port == port &&
         core::equals_ignoring_ascii_case(address->scheme, url.scheme()) &&
         core::equals_ignoring_ascii_case(address->host, url.encoded_host());
}

Result<void> check_url(std::string_view text, const RuntimeReleaseSource& source, HostRule hosts,
                       std::string_view refusal) {
  const auto parsed = boost::urls::parse_absolute_uri(text);
  if (!parsed) {
    return fail("not an absolute address");
  }
  if (parsed->has_userinfo()) {
    return fail("an address with credentials is refused");
  }
  if (!is_allowed_https(*parsed, hosts) &&
      !(source.allow_loopback_http && is_loopback_http(*parsed))) {
    return fail(std::string(refusal));
  }
  if (!libcurl_reads_the_same(*parsed, text)) {
    return fail("not an absolute address");
  }
  return {};
}

}  // namespace

std::string llama_release_list_url(const RuntimeReleaseSource& source) {
  return source.api_base + "/repos/ggml-org/llama.cpp/releases?per_page=30";
}

Result<void> check_release_list_url(std::string_view url, const RuntimeReleaseSource& source) {
  return check_url(url, source, HostRule::any, "only https addresses are accepted");
}

Result<void> check_runtime_package_url(std::string_view url, const RuntimeReleaseSource& source) {
  return check_url(url, source, HostRule::github_release,
                   "only https addresses of GitHub's release hosts are accepted");
}

}  // namespace vellumo::catalog
