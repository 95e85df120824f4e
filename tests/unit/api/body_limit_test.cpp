// Request-body limits: 256 MiB server-wide, 8 MiB on the decision router, refused with 413
// before the handler runs. The client streams each body from one small block, so only the
// server holds a body in memory.
#include <gtest/gtest.h>

#include <boost/asio/ip/address.hpp>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <string>

#include "test_api_server.h"
#include "test_http_client.h"

namespace vellumo::api::testing {
namespace {

namespace asio = boost::asio;

// Writes POST requests by hand, with a Content-Length or in chunks, and checks whether the body
// reached a handler or was refused. The measuring handler reports the size and whether each byte
// is still 'x', while a counter shows if it ran at all. The sizes are built from kServerBodyLimit
// and kDecisionBodyLimit, so the cases stay on the edges when a limit changes.
constexpr std::size_t kBlock = 1 << 20;

struct LimitCase {
  const char* name;
  const char* target;
  std::uint64_t size;
  // A chunked request announces no total, so the server can notice an overrun only while it reads;
  // with Content-Length the head alone tells.
  bool chunked;
  http::status status;
};

// "<hex size>\r\n", the line that opens a chunk.
std::string fmt_chunk_size(std::size_t n) {
  // Room enough for 16 hex digits, the line end and the closing zero byte.
  char line[32];
  // A full block of 1048576 bytes gives "100000\r\n".
  std::snprintf(line, sizeof line, "%zx\r\n", n);
  return line;
}

// Sends the request head and then `size` bytes of 'x', as one body or in 1 MiB chunks.
void send_body(TestHttpClient& client, const LimitCase& c) {
  std::string head = std::string("POST ") + c.target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  head += c.chunked ? "Transfer-Encoding: chunked\r\n\r\n"
                    : "Content-Length: " + std::to_string(c.size) + "\r\n\r\n";
  client.send_raw(head);
  const std::string block(kBlock, 'x');
  for (std::uint64_t sent = 0; sent < c.size;) {
    // The last piece may be shorter: 8 MiB + 1 goes out as eight full blocks and one byte. The
    // minimum is taken in 64 bits, as the two operands can differ in type.
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kBlock, c.size - sent));
    if (c.chunked) {
      client.send_raw(fmt_chunk_size(n));
    }
    client.send_raw(std::string_view(block).substr(0, n));
    if (c.chunked) {
      // Each chunk's data is closed by a line end that its size does not count.
      client.send_raw("\r\n");
    }
    sent += n;
  }
  if (c.chunked) {
    // The chunk of size zero ends the body; without it the server would go on waiting for more.
    client.send_raw("0\r\n\r\n");
  }
}

class BodyLimit : public ::testing::TestWithParam<LimitCase> {};

TEST_P(BodyLimit, BodyWithinTheRouteLimitReachesTheHandlerALongerOneIs413) {
  // Atomic because the handler may run on another thread than these checks. Declared before the
  // server, which it must outlive, since the handler holds a reference to it.
  std::atomic<int> calls = 0;
  const Handler measure = [&](HttpRequest request) -> asio::awaitable<Response> {
    ++calls;
    const bool intact = std::ranges::all_of(request.body, [](char b) { return b == 'x'; });
    co_return plain_text_response(http::status::ok, std::to_string(request.body.size()) +
                                                        (intact ? " intact" : " altered"));
  };
  TestApiServer server(api_like_routes(measure));
  ASSERT_TRUE(server.started());
  // The largest bodies are 256 MiB, so the client gets this deadline instead of its default.
  TestHttpClient client(server.endpoint(), TestHttpClient::kHugeBodyDeadline);
  const LimitCase& c = GetParam();

  send_body(client, c);
  const Reply reply = client.read_reply();

  EXPECT_EQ(reply.result(), c.status);
  if (c.status == http::status::ok) {
    EXPECT_EQ(reply.body(), std::to_string(c.size) + " intact");
    EXPECT_EQ(calls, 1);
  } else {
    EXPECT_EQ(reply.body(), "Failed to buffer the request body: length limit exceeded");
    EXPECT_EQ(reply[http::field::content_type], "text/plain; charset=utf-8");
    // The refusal has to come before the handler, not from it.
    EXPECT_EQ(calls, 0);
  }
}

// Each limit is tried at its exact value, which passes, and one byte above. The two chunked rows
// send the same 9 MiB to different routes: the decision route refuses it and the chat route takes
// it, so the smaller limit belongs to the route and not to the server.
INSTANTIATE_TEST_SUITE_P(
    Cases, BodyLimit,
    ::testing::Values(
        LimitCase{"ServerLimitExactly", "/v1/chat/completions", kServerBodyLimit, false,
                  http::status::ok},
        LimitCase{"ServerLimitPlusOne", "/v1/chat/completions", kServerBodyLimit + 1, false,
                  http::status::payload_too_large},
        LimitCase{"DecisionLimitExactly", "/v1/systemone", kDecisionBodyLimit, false,
                  http::status::ok},
        LimitCase{"DecisionLimitPlusOne", "/v1/systemone", kDecisionBodyLimit + 1, false,
                  http::status::payload_too_large},
        LimitCase{"DecisionLimitExceededByChunks", "/v1/systemone", kDecisionBodyLimit + kBlock,
                  true, http::status::payload_too_large},
        LimitCase{"OverDecisionLimitOnAnotherRoute", "/v1/chat/completions",
                  kDecisionBodyLimit + kBlock, true, http::status::ok}),
    [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace vellumo::api::testing
