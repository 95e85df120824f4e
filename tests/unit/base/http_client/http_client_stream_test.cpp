#include "base/http_client/http_client.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>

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

// Waits until `count()` has not moved for a while (liveness bound only), and answers it.
std::uint64_t settled(const std::function<std::uint64_t()>& count) {
  std::uint64_t last = count();
  for (int round = 0; round < 60; ++round) {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const std::uint64_t now = count();
    if (now == last) {
      return now;
    }
    last = now;
  }
  return last;
}

// A reader slower than the network holds the transfer, and with it the memory, at a few MiB:
// the server cannot send the rest until the body is read, and then every byte arrives.
TEST_F(HttpClientTest, AStreamNobodyReadsPausesItsTransferUntilItIsRead) {
  const auto open = [this]() -> asio::awaitable<std::shared_ptr<HttpStream>> {
    auto stream = co_await client->stream(get("/large"));
    if (!stream || !co_await stream->headers()) {
      co_return nullptr;
    }
    co_return std::make_shared<HttpStream>(std::move(*stream));
  };
  const auto stream = run(open());
  ASSERT_NE(stream, nullptr);
  EXPECT_LT(settled([this] { return server.large_body_sent(); }), kLargeBodyBytes);

  const auto read_all = [stream]() -> asio::awaitable<std::pair<std::uint64_t, std::size_t>> {
    std::uint64_t total = 0;
    std::size_t largest = 0;
    for (;;) {
      auto chunk = co_await stream->next_chunk();
      if (!chunk || !*chunk) {
        co_return std::pair{total, largest};
      }
      total += (*chunk)->size();
      largest = std::max(largest, (*chunk)->size());
    }
  };
  const auto [total, largest] = run(read_all());
  EXPECT_EQ(total, kLargeBodyBytes);
  EXPECT_LE(largest, kMaxUnreadBodyBytes + 1024 * 1024);
}

}  // namespace
}  // namespace vellumo::testing
