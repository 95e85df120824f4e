// Binding and time limits: a taken port is reported once and nothing is served; connections
// that go quiet are closed.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>

#include <chrono>
#include <string>

#include "test_api_server.h"
#include "test_http_client.h"

namespace vellumo::api::testing {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// A failed bind must give the caller the same text that goes to stderr, printed once.
TEST(HttpServer, ReportsATakenPortOnceAndReturnsTheError) {
  asio::io_context io;
  const auto loopback = asio::ip::make_address("127.0.0.1");
  // Port 0 lets the system pick a free port. The acceptor stays open for the whole test, which
  // keeps that port taken.
  asio::ip::tcp::acceptor holder(io, asio::ip::tcp::endpoint(loopback, 0));
  const std::uint16_t port = holder.local_endpoint().port();

  ::testing::internal::CaptureStderr();
  const auto started = start_api_server({io.get_executor()}, loopback, port, RouteTable{},
                                        CorsPolicy::create(vellumo_cors_origins()).value());
  const std::string logged = ::testing::internal::GetCapturedStderr();

  // The reason is built from the system's own message, as its wording differs between platforms.
  const std::string expected =
      "Cannot bind Vellumo API port " + std::to_string(port) + ": " +
      boost::system::error_code(asio::error::address_in_use).message();
  ASSERT_FALSE(started.has_value());
  EXPECT_EQ(started.error(), expected);
  EXPECT_EQ(logged, expected + "\n");
  // `poll()` returns the number of handlers it ran, so 0 means no accept loop was left waiting to
  // run.
  EXPECT_EQ(io.poll(), 0u);   // nothing was started
}

struct QuietCase {
  const char* name;
  std::string sent;   // what the client sends before going quiet
};

class QuietConnection : public ::testing::TestWithParam<QuietCase> {};

TEST_P(QuietConnection, IsClosedByTheServer) {
  // Both limits are shortened, since which one applies depends on where the client falls silent.
  ServerTimings timings;
  timings.idle_timeout = 200ms;
  timings.read_timeout = 200ms;
  TestApiServer server(api_like_routes(describing_handler()), timings);
  ASSERT_TRUE(server.started());
  TestHttpClient client(server.endpoint());
  if (!GetParam().sent.empty()) {
    client.send_raw(GetParam().sent);
  }

  const boost::system::error_code ended = client.read_until_closed();

  // Either ending counts as closed: closing a socket can reach the peer as an orderly end or as a
  // reset.
  EXPECT_TRUE(ended == asio::error::eof || ended == asio::error::connection_reset)
      << ended.message();
}

// Silence at three points: before a request, in the middle of a header name, and after 3 of the 10
// body bytes announced.
INSTANTIATE_TEST_SUITE_P(
    Cases, QuietConnection,
    ::testing::Values(QuietCase{"BeforeAnyRequest", ""},
                      QuietCase{"InsideTheHeader", "GET /health HTTP/1.1\r\nHo"},
                      QuietCase{"InsideTheBody",
                                "POST /v1/chat/completions HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                "Content-Length: 10\r\n\r\nabc"}),
    [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace vellumo::api::testing
