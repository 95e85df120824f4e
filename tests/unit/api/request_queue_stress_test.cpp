// Many threads admitting, withdrawing, cancelling and releasing requests at once: afterwards
// the queue is empty, nothing is left registered, and every wait ended exactly once. Each client
// runs on a strand of its own, as each connection of the server does (Asio's `||` needs one);
// the clients' strands share one io_context run by many threads.
#include <gtest/gtest.h>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "api/queue/queue_wait.h"
#include "api/queue/request_queue.h"

namespace vellumo::api {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using namespace asio::experimental::awaitable_operators;

constexpr int kThreads = 32;
constexpr int kClients = 32;
constexpr int kRoundsPerClient = 100;
constexpr char kMemorySource[] = "10.0.0.50";

struct Tally {
  std::atomic<int> admitted{0};
  std::atomic<int> refused{0};
  std::atomic<int> ended{0};  // waits that reached their end, whichever it was
  std::atomic<int> granted{0};
  std::atomic<int> cancelled{0};
  std::atomic<int> timed_out{0};
  std::atomic<int> abandoned{0};  // the waiter's coroutine was cancelled
};

std::string source_of(int client, int id) {
  switch (client % 4) {
    case 0:
      return "10.0.0." + std::to_string(client);  // background
    case 1:
      return kMemorySource;                         // memory, with "retain"
    case 2:
      return "127.0.0.1";
    default:
      return "internal:req-" + std::to_string(id);
  }
}

class StressClient {
 public:
  StressClient(asio::io_context& io, std::shared_ptr<RequestQueue> queue, Tally& tally,
               std::atomic<int>& ids, int client)
      : strand_(asio::make_strand(io)),
        queue_(std::move(queue)),
        tally_(tally),
        ids_(ids),
        client_(client) {}

  const asio::any_io_executor& strand() const { return strand_; }

  asio::awaitable<void> run() {
    // A refused admission (full, or the source's limit reached) is tried again in the same
    // round, so every client gets all its rounds admitted.
    for (int round = 0; round < kRoundsPerClient;) {
      const int id = ++ids_;
      auto admitted = queue_->admit({.request_id = "req-" + std::to_string(id),
                                     .source = source_of(client_, id),
                                     .workload = std::string("retain"),
                                     .memory_source = kMemorySource,
                                     .client = "internal"},
                                    2);
      if (!admitted) {
        ++tally_.refused;
        co_await asio::post(strand_, asio::use_awaitable);
        continue;
      }
      ++tally_.admitted;
      co_await wait_once(std::move(admitted->permit), round);
      ++round;
    }
  }

 private:
  // One wait, ended in one of four ways; the permit is released when it returns.
  asio::awaitable<void> wait_once(QueuePermit permit, int round) {
    if (round % 5 == 1) {
      // Withdraws some other client's request, which may be waiting, running or gone.
      queue_->cancel_pending("req-" + std::to_string(ids_.load() - 1));
    }
    try {
      if (round % 7 == 3) {
        asio::steady_timer give_up(strand_, 1ms);
        const auto won =
            co_await (wait_for_turn(permit, 2, timing_) || give_up.async_wait(asio::use_awaitable));
        if (won.index() == 1) {
          ++tally_.abandoned;
          ++tally_.ended;
          co_return;
        }
        count(std::get<0>(won));
      } else {
        count(co_await wait_for_turn(permit, 2, timing_));
      }
    } catch (const boost::system::system_error&) {
      ++tally_.abandoned;
    }
    ++tally_.ended;
    if (permit.activated()) {
      if (round % 3 == 0) {
        queue_->cancel_active(permit.ticket()->request_id);
      }
      co_await asio::post(strand_, asio::use_awaitable);  // "generates"
    }
  }

  void count(const QueueWaitOutcome& outcome) {
    switch (outcome.kind) {
      case QueueWaitOutcome::Kind::granted:
        ++tally_.granted;
        break;
      case QueueWaitOutcome::Kind::cancelled:
        ++tally_.cancelled;
        break;
      case QueueWaitOutcome::Kind::timed_out:
        ++tally_.timed_out;
        break;
    }
  }

  const asio::any_io_executor strand_;
  std::shared_ptr<RequestQueue> queue_;
  Tally& tally_;
  std::atomic<int>& ids_;
  const int client_;
  Timing timing_ = [] {
    Timing timing;
    timing.queue_wait = 60s;  // a lost wake-up shows as a time-out instead of a hang
    return timing;
  }();
};

TEST(RequestQueueStress, ManyThreadsLeaveTheQueueEmptyAndEveryWaitEndsOnce) {
  Timing timing;
  timing.background_grace = 1ms;
  auto queue = std::make_shared<RequestQueue>(system_clock(), timing);
  asio::io_context io;
  Tally tally;
  std::atomic<int> ids{0};
  std::atomic<int> clients_done{0};
  std::vector<std::unique_ptr<StressClient>> clients;
  for (int client = 0; client < kClients; ++client) {
    clients.push_back(std::make_unique<StressClient>(io, queue, tally, ids, client));
    asio::co_spawn(clients.back()->strand(), clients.back()->run(),
                   [&](std::exception_ptr error) {
                     EXPECT_EQ(error, nullptr);
                     ++clients_done;
                   });
  }
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&] { io.run(); });
  }
  for (std::thread& thread : threads) {
    thread.join();
  }

  EXPECT_EQ(clients_done.load(), kClients);
  EXPECT_EQ(tally.admitted.load(), kClients * kRoundsPerClient);
  EXPECT_EQ(tally.ended.load(), tally.admitted.load());
  EXPECT_EQ(tally.granted + tally.cancelled + tally.abandoned, tally.admitted.load());
  EXPECT_EQ(tally.timed_out.load(), 0);
  EXPECT_GT(tally.granted.load(), 0);
  const QueueSnapshot snapshot = queue->snapshot(2);
  EXPECT_EQ(snapshot.pending, 0u);
  EXPECT_EQ(snapshot.active, 0u);
  EXPECT_TRUE(snapshot.requests.empty());
  EXPECT_TRUE(snapshot.active_requests.empty());
  EXPECT_EQ(queue->waiters().registered(), 0u);
}

}  // namespace
}  // namespace vellumo::api
