#include "base/http_client/http_client.h"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <future>
#include <thread>
#include <variant>

#include <gtest/gtest.h>

#include "http_client_fixture.h"

namespace vellumo::testing {
namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

TEST_F(HttpClientTest, PerRequestTimeOutEndsASilentExchange) {
  HttpRequest request = get("/silent");
  request.timeout = std::chrono::milliseconds(200);

  const Result<HttpResponse> response = run(client->request(request));

  ASSERT_FALSE(response.has_value());
  EXPECT_EQ(response.error(), "request timed out");
  EXPECT_TRUE(eventually([&] { return server.connections_ended() == 1; }));
}

// A transfer with a long time-out is waiting; a later one with a shorter time-out must not
// wait for the first one's timer.
TEST_F(HttpClientTest, AShorterTimeOutEndsItsExchangeWhileALongerOneWaits) {
  HttpRequest patient = get("/silent");
  patient.timeout = std::chrono::minutes(5);
  std::future<Result<HttpResponse>> waiting = io.spawn(client->request(patient));
  ASSERT_TRUE(eventually([&] { return server.requests().size() == 1; }));
  // Past libcurl's own early timer of a new connection (200 ms), so that the pending wait is
  // the one for the long time-out.
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  HttpRequest hasty = get("/silent");
  hasty.timeout = std::chrono::milliseconds(200);

  std::future<Result<HttpResponse>> ended = io.spawn(client->request(hasty));

  // Far more than the time-out, far less than the next timer libcurl sets for the first
  // transfer (about 5 s).
  ASSERT_EQ(ended.wait_for(std::chrono::seconds(3)), std::future_status::ready);
  const Result<HttpResponse> response = ended.get();
  ASSERT_FALSE(response.has_value());
  EXPECT_EQ(response.error(), "request timed out");
  EXPECT_EQ(waiting.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
}

TEST_F(HttpClientTest, CancellationSignalAbortsAPendingRequest) {
  asio::cancellation_signal signal;
  auto strand = asio::make_strand(io.context());
  std::future<Result<HttpResponse>> pending =
      asio::co_spawn(strand, client->request(get("/silent")),
                     asio::bind_cancellation_slot(signal.slot(), asio::use_future));
  ASSERT_TRUE(eventually([&] { return server.requests().size() == 1; }));

  asio::post(strand, [&] { signal.emit(asio::cancellation_type::terminal); });

  const Result<HttpResponse> response = result_of(std::move(pending));
  ASSERT_FALSE(response.has_value());
  EXPECT_EQ(response.error(), "request cancelled");
  EXPECT_TRUE(eventually([&] { return server.connections_ended() == 1; }));
}

TEST_F(HttpClientTest, LosingARaceAgainstATimerAbortsTheTransfer) {
  const auto race = [this]() -> asio::awaitable<std::size_t> {
    asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::milliseconds(100));
    const auto winner = co_await (client->request(get("/silent")) ||
                                  timer.async_wait(asio::use_awaitable));
    co_return winner.index();
  };

  EXPECT_EQ(run(race()), 1u);
  EXPECT_TRUE(eventually([&] { return server.connections_ended() == 1; }));
}

// A stream's await that is cancelled ends the stream; the transfer does not linger.
TEST_F(HttpClientTest, CancellingAStreamReadAbortsTheStream) {
  const auto race = [this]() -> asio::awaitable<std::string> {
    Result<HttpStream> stream = co_await client->stream(get("/stream"));
    if (!stream) {
      co_return stream.error();
    }
    asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::milliseconds(100));
    co_await (stream->next_chunk() || timer.async_wait(asio::use_awaitable));
    const Result<std::optional<std::string>> after = co_await stream->next_chunk();
    co_return after ? std::string("chunk") : after.error();
  };

  EXPECT_EQ(run(race()), "request cancelled");
  server.release_chunks(3);  // the held-back answer now meets the closed connection
  EXPECT_TRUE(eventually([&] { return server.connections_ended() == 1; }));
}

}  // namespace
}  // namespace vellumo::testing
