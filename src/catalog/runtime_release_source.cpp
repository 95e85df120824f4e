#include "catalog/runtime_release_source.h"

#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>

#include <algorithm>
#include <array>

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

Result<void> check_url(std::string_view text, const RuntimeReleaseSource& source, HostRule hosts,
                       std::string_view refusal) {
  const auto parsed = boost::urls::parse_absolute_uri(text);
  if (!parsed) {
    return fail("not an absolute address");
  }
  if (parsed->has_userinfo()) {
    return fail("an address with credentials is refused");
  }
  if (is_allowed_https(*parsed, hosts) || (source.allow_loopback_http && is_loopback_http(*parsed))) {
    return {};
  }
  return fail(std::string(refusal));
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
