// The loopback names: the hosts the local API answers for, and the URLs the HTTP client sends
// without a proxy.
#include "base/loopback_host.h"

#include <gtest/gtest.h>

namespace vellumo {
namespace {

// Shared by both suites; in the URL suite `host` holds a whole URL.
struct HostCase {
  const char* host;
  bool loopback;
};

// Values are attached to a suite by its name, so each function under test needs its own fixture
// class.
class LoopbackHost : public ::testing::TestWithParam<HostCase> {};

TEST_P(LoopbackHost, IsRecognised) {
  EXPECT_EQ(is_loopback_host(GetParam().host), GetParam().loopback) << GetParam().host;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LoopbackHost,
    ::testing::Values(HostCase{"127.0.0.1", true}, HostCase{"127.0.0.1:11435", true},
                      HostCase{"localhost", true}, HostCase{"LocalHost:80", true},
                      HostCase{"[::1]", true}, HostCase{"[::1]:11435", true},
                      HostCase{"localhost:65535", true}, HostCase{"", false},
                      HostCase{"evil.example", false}, HostCase{"localhost.evil.example", false},
                      HostCase{"127.0.0.1.nip.io", false}, HostCase{"127.0.0.2", false},
                      HostCase{"::1", false}, HostCase{"[::1", false},
                      HostCase{"localhost:", false}, HostCase{"localhost:65536", false},
                      HostCase{"localhost:+80", false}, HostCase{"localhost:80 ", false},
                      HostCase{"vellumo.localhost", false}));

class LoopbackUrl : public ::testing::TestWithParam<HostCase> {};

TEST_P(LoopbackUrl, IsRecognised) {
  EXPECT_EQ(url_names_loopback_host(GetParam().host), GetParam().loopback) << GetParam().host;
}

// The host ends at the first slash, question mark or hash, so a loopback address later in the path
// doesn't count. Any text before an @ makes the answer false, even when the host after it is
// 127.0.0.1. Without a scheme the text is refused, though the host check alone would accept its
// start.
INSTANTIATE_TEST_SUITE_P(
    Cases, LoopbackUrl,
    ::testing::Values(HostCase{"http://127.0.0.1:11436/health", true},
                      HostCase{"http://127.0.0.1:11436", true},
                      HostCase{"https://localhost/v1/models?x=1", true},
                      HostCase{"http://[::1]:8080#top", true},
                      HostCase{"http://127.0.0.1?q", true},
                      HostCase{"http://huggingface.co/models", false},
                      HostCase{"http://127.0.0.1@evil.example/", false},
                      HostCase{"http://user@127.0.0.1/", false},
                      HostCase{"http://127.0.0.1.nip.io/", false},
                      HostCase{"http://evil.example/http://127.0.0.1/", false},
                      HostCase{"127.0.0.1:11436/health", false}, HostCase{"", false}));

}  // namespace
}  // namespace vellumo
