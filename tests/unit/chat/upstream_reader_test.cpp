// Reading an upstream body against a timer: a piece that arrives as the timer expires is kept,
// and a wait that the timer ends loses nothing of the body.
#include "chat/forwarding/upstream_reader.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_future.hpp>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace vellumo::chat {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using ChunkResult = Result<std::optional<std::string>>;

// A body of `pieces`, each after `delay` (none: at once), then its end.
ChunkSource timed_pieces(std::vector<std::string> pieces, std::chrono::milliseconds delay) {
  auto left = std::make_shared<std::vector<std::string>>(std::move(pieces));
  return [left, delay]() -> asio::awaitable<ChunkResult> {
    if (delay.count() > 0) {
      asio::steady_timer pause(co_await asio::this_coro::executor, delay);
      co_await pause.async_wait(asio::use_awaitable);
    }
    if (left->empty()) co_return std::optional<std::string>{};
    std::string piece = left->front();
    left->erase(left->begin());
    co_return piece;
  };
}

// The body read whole with next_before against `timer_after` per wait; counts the waits the
// timer ended.
struct ReadOutcome {
  std::string body;
  int timer_wins = 0;
};

ReadOutcome read_with_timer(ChunkSource source, std::chrono::milliseconds timer_after) {
  asio::io_context context;
  auto read = [&]() -> asio::awaitable<ReadOutcome> {
    UpstreamReader reader(context.get_executor(), std::move(source));
    asio::steady_timer timer(context);
    ReadOutcome outcome;
    for (;;) {
      timer.expires_after(timer_after);
      auto chunk = co_await reader.next_before(timer);
      if (!chunk) {
        ++outcome.timer_wins;
        continue;
      }
      EXPECT_TRUE(chunk->has_value());
      if (!**chunk) co_return outcome;
      outcome.body += ***chunk;
    }
  };
  auto result = asio::co_spawn(context, read(), asio::use_future);
  context.run();
  return result.get();
}

TEST(UpstreamReaderTest, PiecesThatArriveAsTheTimerExpiresAreKept) {
  // Pieces as often as the timer expires: many arrive in the same turn as an expiry.
  std::vector<std::string> pieces;
  std::string whole;
  for (int i = 0; i < 300; ++i) {
    pieces.push_back(std::to_string(i) + ",");
    whole += pieces.back();
  }
  const auto outcome = read_with_timer(timed_pieces(pieces, 1ms), 1ms);
  EXPECT_EQ(outcome.body, whole);
}

TEST(UpstreamReaderTest, WaitsTheTimerEndsLoseNothingOfTheBody) {
  const auto outcome = read_with_timer(timed_pieces({"a", "b", "c"}, 30ms), 5ms);
  EXPECT_EQ(outcome.body, "abc");
  EXPECT_GT(outcome.timer_wins, 0);
}

}  // namespace
}  // namespace vellumo::chat
