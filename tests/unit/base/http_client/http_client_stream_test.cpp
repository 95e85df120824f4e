#include "base/http_client/http_client.h"

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "http_client_fixture.h"

namespace vellumo::testing {
namespace {

namespace asio = boost::asio;

// The server sends each chunk only after the previous one was read here, so a chunk that is
// read proves it was delivered before the body ended.
TEST_F(HttpClientTest, StreamDeliversTheHeadFirstThenEachChunkAsItArrives) {
  const auto read_stream = [this]() -> asio::awaitable<std::string> {
    Result<HttpStream> stream = co_await client->stream(get("/stream"));
    if (!stream) {
      co_return "stream: " + stream.error();
    }
    const Result<HttpResponseHead> head = co_await stream->headers();  // no chunk released yet
    if (!head) {
      co_return "head: " + head.error();
    }
    std::string log = std::to_string(head->status) + " " +
                      std::string(head->header("Content-Type").value_or("")) + "|";
    for (;;) {
      server.release_chunks(1);
      const Result<std::optional<std::string>> chunk = co_await stream->next_chunk();
      if (!chunk) {
        co_return log + "error: " + chunk.error();
      }
      if (!*chunk) {
        co_return log + "end";
      }
      log += **chunk + "|";
    }
  };

  EXPECT_EQ(run(read_stream()),
            "200 text/event-stream|data: 1\n\n|data: 2\n\n|data: 3\n\n|end");
}

TEST_F(HttpClientTest, DroppingAStreamClosesItsConnection) {
  const auto read_one_chunk = [this]() -> asio::awaitable<Result<std::optional<std::string>>> {
    Result<HttpStream> stream = co_await client->stream(get("/endless"));
    if (!stream) {
      co_return fail(stream.error());
    }
    co_return co_await stream->next_chunk();
  };

  const Result<std::optional<std::string>> chunk = run(read_one_chunk());

  ASSERT_TRUE(chunk.has_value()) << chunk.error();
  EXPECT_TRUE(chunk->has_value());
  EXPECT_TRUE(eventually([&] { return server.connections_ended() == 1; }));
}

}  // namespace
}  // namespace vellumo::testing
