// Which addresses the runtime step may fetch: https to GitHub's release hosts for packages, any
// https address for the release list, loopback http only where a test allows it.
#include "catalog/runtime_release_source.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vellumo::catalog {
namespace {

struct UrlCase {
  std::string url;
  bool package_ok;       // production rules
  bool list_ok;          // production rules, as the release list address
  bool loopback_ok;      // as a package, with loopback http allowed
};

const std::vector<UrlCase> kUrlCases = {
    {"https://github.com/ggml-org/llama.cpp/releases/download/b1/llama-b1-bin-win-cpu-x64.zip",
     true, true, true},
    {"https://GitHub.com:443/x.zip", true, true, true},
    {"https://release-assets.githubusercontent.com/github-production-release-asset/1", true, true,
     true},
    {"https://objects.githubusercontent.com/x", true, true, true},
    {"http://github.com/x.zip", false, false, false},
    {"https://github.com:8443/x.zip", false, true, false},
    {"https://github.com.evil.example/x.zip", false, true, false},
    {"https://user:pass@github.com/x.zip", false, false, false},
    {"https://api.github.com/repos/ggml-org/llama.cpp/releases?per_page=30", false, true, false},
    {"http://127.0.0.1:8080/download/x.zip", false, false, true},
    {"http://localhost:8080/download/x.zip", false, false, false},
    {"ftp://github.com/x.zip", false, false, false},
    {"/download/x.zip", false, false, false},
    {"", false, false, false},
};

TEST(RuntimePackageUrlTest, OnlyHttpsToGitHubReleaseHostsUnlessLoopbackIsAllowed) {
  const RuntimeReleaseSource production;
  const RuntimeReleaseSource test{.api_base = "http://127.0.0.1:1", .allow_loopback_http = true};
  for (const UrlCase& c : kUrlCases) {
    EXPECT_EQ(check_runtime_package_url(c.url, production).has_value(), c.package_ok) << c.url;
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
