// Streaming answers and client disconnects: chunks leave one by one, and a client that goes
// away cancels the handler or producer that serves it.
#include <gtest/gtest.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <array>
#include <atomic>
#include <chrono>
#include <future>
#include <iostream>
#include <string>

#include "test_api_server.h"
#include "test_http_client.h"

namespace vellumo::api::testing {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Waits on the current executor, polling every 5 ms, until `flag` is set or 10 s have passed.
asio::awaitable<bool> poll_until(const std::atomic<bool>& flag) {
  // The timer runs on the awaiting coroutine's own executor, so waiting suspends only that
  // coroutine and leaves the server's thread free to serve the socket in the meantime.
  asio::steady_timer tick(co_await asio::this_coro::executor);
  // The flag is tested before the first wait, so a flag that is already set answers true without
  // suspending.
  for (auto deadline = Clock::now() + 10s; !flag && Clock::now() < deadline;) {
    tick.expires_after(5ms);
    co_await tick.async_wait(asio::use_awaitable);
  }
  // The flag is read again instead of answering false after the deadline, so one set during the
  // last 5 ms wait still counts.
  co_return flag.load();
}

TEST(Streaming, SendsEachChunkBeforeTheNextIsProducedAndKeepsTheConnection) {
  // The two flags prove the order: the producer holds the second chunk back until the client has
  // read the first. If the server kept the first chunk to itself, the client would stay blocked,
  // poll_until would give up after 10 s with false, and the producer_saw_it check would fail. Both
  // flags are declared before the server, so they outlive the threads that use them.
  std::atomic<bool> first_chunk_read = false;
  std::atomic<bool> producer_saw_it = false;
  const Handler stream = [&](HttpRequest) -> asio::awaitable<Response> {
    StreamingResponse answer;
    answer.headers.set(http::field::content_type, "text/event-stream");
    // The producer is called with the answer the handler has already returned, so it refers only
    // to variables of the test body and to nothing local to the handler.
    answer.produce = [&](ChunkWriter& writer) -> asio::awaitable<StreamEnd> {
      EXPECT_TRUE(co_await writer.write("data: one\n\n"));
      producer_saw_it = co_await poll_until(first_chunk_read);
      EXPECT_TRUE(co_await writer.write("data: two\n\n"));
      co_return StreamEnd::complete;
    };
    co_return answer;
  };
  TestApiServer server(one_route(http::verb::post, "/v1/chat/completions", stream));
  ASSERT_TRUE(server.started());
  TestHttpClient client(server.endpoint());
  const auto port = server.endpoint().port();

  client.send(make_request(http::verb::post, "/v1/chat/completions", port, "{}"));
  // The marker includes the CRLF that closes the chunk, so the whole first chunk is consumed here
  // and the next read starts exactly at the second one.
  const std::string head_and_first = client.read_until("data: one\n\n\r\n");
  first_chunk_read = true;
  const std::string rest = client.read_until("0\r\n\r\n");

  EXPECT_NE(head_and_first.find("Transfer-Encoding: chunked\r\n"), std::string::npos);
  EXPECT_NE(head_and_first.find("Content-Type: text/event-stream\r\n"), std::string::npos);
  // Chunk sizes are hexadecimal: "data: one\n\n" is 9 characters and 2 line feeds, 11 bytes, hence
  // "b". The blank line before it ends the headers, so nothing was sent between them and the first
  // chunk.
  EXPECT_TRUE(head_and_first.ends_with("\r\n\r\nb\r\ndata: one\n\n\r\n")) << head_and_first;
  EXPECT_EQ(rest, "b\r\ndata: two\n\n\r\n0\r\n\r\n");
  EXPECT_TRUE(producer_saw_it);
  // The second request uses the same connection, which works only if the server kept it open after
  // the last chunk. first_chunk_read is still true, so this time the producer does not wait.
  client.send(make_request(http::verb::post, "/v1/chat/completions", port, "{}"));
  EXPECT_NE(client.read_until("0\r\n\r\n").find("data: two"), std::string::npos);
}

class StreamEnds : public ::testing::TestWithParam<StreamEnd> {};

// Only a complete body gets its last chunk; any other end closes the connection without it.
TEST_P(StreamEnds, OnlyACompleteBodyEndsWithTheLastChunk) {
  const StreamEnd end = GetParam();
  const Handler stream = [end](HttpRequest) -> asio::awaitable<Response> {
    StreamingResponse answer;
    answer.produce = [end](ChunkWriter& writer) -> asio::awaitable<StreamEnd> {
      EXPECT_TRUE(co_await writer.write("data: one\n\n"));
      co_return end;
    };
    co_return answer;
  };
  TestApiServer server(one_route(http::verb::post, "/v1/chat/completions", stream));
  ASSERT_TRUE(server.started());
  TestHttpClient client(server.endpoint());

  client.send(make_request(http::verb::post, "/v1/chat/completions", server.endpoint().port(),
                           "{}"));
  // Taking the first chunk out of the client's buffer leaves only what the end of the stream adds,
  // so the exact comparison below sees the last chunk alone.
  client.read_until("data: one\n\n\r\n");
  if (end == StreamEnd::complete) {
    EXPECT_EQ(client.read_until("0\r\n\r\n"), "0\r\n\r\n");
  } else {
    // Without a last chunk the marker cannot arrive. The closed connection makes the pending read
    // fail, and the client passes that error on as a system_error.
    EXPECT_THROW(client.read_until("0\r\n\r\n"), boost::system::system_error);
  }
}

std::string end_name(const ::testing::TestParamInfo<StreamEnd>& info) {
  // The enumerator's numeric value is the index, so the names must stand in the order of those
  // values, and a new enumerator needs an entry here.
  constexpr std::array<const char*, 4> kNames = {"complete", "client_left", "cancelled", "failed"};
  return kNames[static_cast<std::size_t>(info.param)];
}

INSTANTIATE_TEST_SUITE_P(Ends, StreamEnds,
                         ::testing::Values(StreamEnd::complete, StreamEnd::client_left,
                                           StreamEnd::cancelled, StreamEnd::failed),
                         end_name);

// A chunk far larger than the socket's buffers leaves in several writes and arrives whole,
// followed by the next one.
TEST(Streaming, AChunkLargerThanTheSocketTakesAtOnceArrivesWhole) {
  // The text stays in the test body and the producer captures it by reference, so it must outlive
  // the server, which is declared after it.
  const std::string large(16 * 1024 * 1024, 'x');
  const Handler stream = [&](HttpRequest) -> asio::awaitable<Response> {
    StreamingResponse answer;
    answer.produce = [&](ChunkWriter& writer) -> asio::awaitable<StreamEnd> {
      EXPECT_TRUE(co_await writer.write(large));
      EXPECT_TRUE(co_await writer.write("data: after\n\n"));
      co_return StreamEnd::complete;
    };
    co_return answer;
  };
  TestApiServer server(one_route(http::verb::post, "/v1/chat/completions", stream));
  ASSERT_TRUE(server.started());
  TestHttpClient client(server.endpoint());

  client.send(make_request(http::verb::post, "/v1/chat/completions", server.endpoint().port(),
                           "{}"));
  const std::string answer = client.read_until("0\r\n\r\n");

  // 16 MiB is 16,777,216 bytes, 1000000 in hexadecimal; "data: after\n\n" is 13 bytes, hence "d".
  const std::string expected_body =
      "1000000\r\n" + large + "\r\nd\r\ndata: after\n\n\r\n0\r\n\r\n";
  ASSERT_GE(answer.size(), expected_body.size());
  // Comparing through a bool keeps the 16 MiB text out of the failure message.
  EXPECT_TRUE(answer.ends_with(expected_body));
}

// Where the request is waiting when its client leaves.
enum class WaitingIn { handler, producer };

// How the server's thread reports to the test thread. A promise can be set only once, so one
// object serves a single request.
struct Waits {
  std::promise<void> started;
  std::promise<std::pair<boost::system::error_code, Clock::time_point>> ended;
};

// Waits 10 s on a timer, reporting when it starts and how and when the wait ended.
asio::awaitable<void> wait_long(Waits& waits) {
  asio::steady_timer timer(co_await asio::this_coro::executor, 10s);
  waits.started.set_value();
  // as_tuple hands the error back as a value. With plain use_awaitable a cancelled wait would
  // throw, the next line would be skipped and the test would never learn when the wait ended.
  auto [error] = co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
  waits.ended.set_value({error, Clock::now()});
}

// Builds a handler that waits either before it answers or inside the producer of its stream. It
// keeps a reference to `waits`, which must therefore outlive the server.
Handler waiting_handler(WaitingIn where, Waits& waits) {
  return [where, &waits](HttpRequest) -> asio::awaitable<Response> {
    if (where == WaitingIn::handler) {
      co_await wait_long(waits);
      co_return CompleteResponse{};
    }
    StreamingResponse answer;
    answer.produce = [&waits](ChunkWriter& writer) -> asio::awaitable<StreamEnd> {
      // The chunk goes out before the wait, so the client leaves a response that has already
      // begun, unlike in the handler case.
      co_await writer.write("data: started\n\n");
      co_await wait_long(waits);
      co_return StreamEnd::complete;
    };
    co_return answer;
  };
}

class ClientDisconnect : public ::testing::TestWithParam<WaitingIn> {};

TEST_P(ClientDisconnect, CancelsTheWaitPromptly) {
  // Declared before the server so that it is destroyed after the server's threads are joined; a
  // coroutine may still refer to it until then.
  Waits waits;
  auto started = waits.started.get_future();
  auto ended = waits.ended.get_future();
  TestApiServer server(
      one_route(http::verb::post, "/v1/chat/completions", waiting_handler(GetParam(), waits)));
  ASSERT_TRUE(server.started());
  TestHttpClient client(server.endpoint());
  client.send(make_request(http::verb::post, "/v1/chat/completions", server.endpoint().port(),
                           "{}"));
  // The client may close only once the wait has begun; closing earlier could end the request
  // before there is a wait to cancel.
  ASSERT_EQ(started.wait_for(10s), std::future_status::ready);

  // Taken before close(), so the measured time includes the closing itself.
  const auto closed_at = Clock::now();
  client.close();
  ASSERT_EQ(ended.wait_for(10s), std::future_status::ready);
  const auto [error, ended_at] = ended.get();

  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(ended_at - closed_at);
  std::cout << "cancelled " << elapsed.count() << " ms after the client closed\n";
  RecordProperty("cancel_ms", static_cast<int>(elapsed.count()));
  // A timer that ran its full 10 s would report no error, so operation_aborted shows that the wait
  // was cancelled; the 1 s limit then checks that this happened promptly.
  EXPECT_EQ(error, asio::error::operation_aborted);
  EXPECT_LT(elapsed, 1s);
}

INSTANTIATE_TEST_SUITE_P(Cases, ClientDisconnect,
                         ::testing::Values(WaitingIn::handler, WaitingIn::producer),
                         [](const auto& test) {
                           return test.param == WaitingIn::handler ? "WhileTheHandlerWaits"
                                                                   : "WhileTheStreamWaits";
                         });

}  // namespace
}  // namespace vellumo::api::testing
