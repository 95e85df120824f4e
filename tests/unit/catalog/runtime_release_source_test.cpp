// Which addresses the runtime step may fetch: https to GitHub's release hosts for packages, any
// https address for the release list, loopback http only where a test allows it.
#include "catalog/runtime_release_source.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace vellumo::catalog {
namespace {

constexpr std::string_view kNotGitHub =
    "only https addresses of GitHub's release hosts are accepted";
constexpr std::string_view kNotAbsolute = "not an absolute address";
constexpr std::string_view kCredentials = "an address with credentials is refused";

struct UrlCase {
  std::string url;
  std::string_view package_refusal;  // production rules; empty: accepted
  bool list_ok;                      // production rules, as the release list address
  bool loopback_ok;                  // as a package, with loopback http allowed
};

const std::vector<UrlCase> kUrlCases = {
    {"https://github.com/ggml-org/llama.cpp/releases/download/b1/llama-b1-bin-win-cpu-x64.zip", "",
     true, true},
    {"https://GitHub.com:443/x.zip", "", true, true},
    {"https://github.com:443", "", true, true},
    {"https://release-assets.githubusercontent.com/github-production-release-asset/1", "", true,
     true},
    {"https://objects.githubusercontent.com/x", "", true, true},
    // A port is digits only, from 1 to 65535, as libcurl reads it.
    {"https://github.com:443x/evil", kNotAbsolute, false, false},
    {"https://GitHub.com:443-", kNotAbsolute, false, false},
    {"https://github.com:0/x.zip", kNotGitHub, false, false},
    {"https://github.com:/x.zip", kNotGitHub, false, false},
    {"https://github.com:00443/x.zip", kNotGitHub, true, false},
    {"https://github.com:65979/x.zip", kNotGitHub, false, false},
    {"https://github.com:8443/x.zip", kNotGitHub, true, false},
    {"http://github.com/x.zip", kNotGitHub, false, false},
    {"https://github.com.evil.example/x.zip", kNotGitHub, true, false},
    {"https://github.com./x.zip", kNotGitHub, true, false},
    {"https://git%68ub.com/x.zip", kNotGitHub, false, false},
    {"https://user:pass@github.com/x.zip", kCredentials, false, false},
    {"https://user@github.com/x.zip", kCredentials, false, false},
    {"https://github.com%2f@evil.example/x.zip", kCredentials, false, false},
    {"https://github.com\\@evil.example/x.zip", kNotAbsolute, false, false},
    {"https://api.github.com/repos/ggml-org/llama.cpp/releases?per_page=30", kNotGitHub, true,
     false},
    {"http://127.0.0.1:8080/download/x.zip", kNotGitHub, false, true},
    {"http://127.0.0.1:8080x/download/x.zip", kNotGitHub, false, false},
    {"http://localhost:8080/download/x.zip", kNotGitHub, false, false},
    {"ftp://github.com/x.zip", kNotGitHub, false, false},
    {"/download/x.zip", kNotAbsolute, false, false},
    {"", kNotAbsolute, false, false},
};

TEST(RuntimePackageUrlTest, OnlyHttpsToGitHubReleaseHostsUnlessLoopbackIsAllowed) {
  const RuntimeReleaseSource production;
  const RuntimeReleaseSource test{.api_base = "http://127.0.0.1:1", .allow_loopback_http = true};
  for (const UrlCase& c : kUrlCases) {
    const auto package = check_runtime_package_url(c.url, production);
    EXPECT_EQ(package ? "" : package.error(), c.package_refusal) << c.url;
    EXPECT_EQ(check_release_list_url(c.url, production).has_value(), c.list_ok) << c.url;
    EXPECT_EQ(check_runtime_package_url(c.url, test).has_value(), c.loopback_ok) << c.url;
  }
}

TEST(RuntimePackageUrlTest, TheDefaultSourceIsGitHubsApiOverHttps) {
  const RuntimeReleaseSource source;
  EXPECT_FALSE(source.allow_loopback_http);
  EXPECT_EQ(llama_release_list_url(source),
            "https://api.github.com/repos/ggml-org/llama.cpp/releases?per_page=30");
}

}  // namespace
}  // namespace vellumo::catalog
