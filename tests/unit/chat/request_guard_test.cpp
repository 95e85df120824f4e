// The request guard: what a forwarded request holds while in flight, and how dropping it ends
// the request at once or after the native drain has seen the engine's slot idle.
#include "chat/forwarding/request_guard.h"

#include <gtest/gtest.h>

#include <boost/asio/ip/address.hpp>
#include <boost/asio/strand.hpp>

#include <cstddef>
#include <optional>
#include <utility>

#include <nlohmann/json.hpp>

#include "gpu/request_finished.h"
#include "support/test_state.h"
#include "unit/api/test_http_client.h"
#include "upstream_fixture.h"

namespace vellumo::chat {
namespace {

namespace http = boost::beast::http;
using api::testing::make_request;
using api::testing::Reply;
using api::testing::TestHttpClient;
using testing::eventually;

class RequestGuardTest : public testing::UpstreamTest {
 protected:
  // A guard as the forwarding step creates it (it raises the in-flight count).
  RequestGuard in_flight(std::optional<api::QueuePermit> permit) {
    return RequestGuard(state_, "req-1", std::move(permit));
  }

  // Whether the engine at `engine` reports its slot processing, asked by the test itself.
  static bool engine_slot_processing(const boost::asio::ip::tcp::endpoint& engine) {
    TestHttpClient client(engine);
    const Reply reply = client.exchange(make_request(http::verb::get, "/slots", engine.port()));
    const auto slots = nlohmann::json::parse(reply.body());
    return slots.is_array() && !slots.empty() && slots[0].value("is_processing", false);
  }

  // How many times the engine was asked for its slots so far.
  static std::size_t slot_polls(const vellumo::testing::FakeEngine& engine) {
    std::size_t polls = 0;
    for (const auto& request : engine.requests()) {
      polls += request.target == "/slots" ? 1 : 0;
    }
    return polls;
  }
};

TEST_F(RequestGuardTest, DroppingEndsTheRequestAndReleasesThePermit) {
  std::optional<RequestGuard> guard = in_flight(running_permit("req-1"));
  EXPECT_EQ(state_->active_requests.load(), 1u) << "made, the guard counts the request";
  EXPECT_FALSE(guard->armed());
  EXPECT_NE(guard->ticket(), nullptr);
  EXPECT_FALSE(slot_free());
  guard.reset();
  EXPECT_EQ(state_->active_requests.load(), 0u);
  EXPECT_NE(state_->last_request_end_ms.load(), 0u);
  EXPECT_TRUE(slot_free());
}

TEST_F(RequestGuardTest, AMovedFromGuardDoesNothing) {
  std::optional<RequestGuard> first = in_flight(running_permit("req-1"));
  std::optional<RequestGuard> second(std::move(*first));
  EXPECT_EQ(first->ticket(), nullptr);
  first.reset();
  EXPECT_EQ(state_->active_requests.load(), 1u);
  EXPECT_FALSE(slot_free());
  second.reset();
  EXPECT_EQ(state_->active_requests.load(), 0u);
  EXPECT_TRUE(slot_free());
}

TEST_F(RequestGuardTest, AnUnqueuedRequestEndsToo) {
  std::optional<RequestGuard> guard = in_flight(std::nullopt);
  EXPECT_EQ(guard->ticket(), nullptr);
  guard.reset();
  EXPECT_EQ(state_->active_requests.load(), 0u);
}

TEST_F(RequestGuardTest, DisarmedGuardEndsAtOnce) {
  std::optional<RequestGuard> guard = in_flight(running_permit("req-1"));
  guard->arm(9, boost::asio::make_strand(io_));
  EXPECT_TRUE(guard->armed());
  guard->disarm();
  guard.reset();
  EXPECT_EQ(state_->active_requests.load(), 0u);
  EXPECT_TRUE(slot_free());
  EXPECT_TRUE(entries_of("native_drain").empty());
}

// The engine's one slot stays busy with a generation of the test's own, whose client is the
// test: the request must stay in flight, holding the slot, until that generation ends.
TEST_F(RequestGuardTest, ArmedGuardEndsTheRequestAfterTheDrain) {
  const nlohmann::ordered_json endless = {{"first_token_delay_ms", 600'000}};
  auto engine = start_engine({{"answers", nlohmann::ordered_json::array({endless})}});
  const boost::asio::ip::tcp::endpoint engine_address(boost::asio::ip::make_address("127.0.0.1"),
                                                      engine.port());
  TestHttpClient generation(engine_address);
  generation.send(make_request(http::verb::post, "/v1/chat/completions", engine.port(),
                               R"({"messages":[{"role":"user","content":"hi"}]})"));
  ASSERT_TRUE(eventually([&] { return engine_slot_processing(engine_address); }));
  const std::size_t polls_before = slot_polls(engine);

  std::optional<RequestGuard> guard = in_flight(running_permit("req-1"));
  const auto ticket = guard->ticket();
  guard->arm(engine.port(), boost::asio::make_strand(io_));
  guard.reset();
  EXPECT_TRUE(ticket->draining.load());
  // A second poll goes out only once the first one's busy answer was taken in.
  ASSERT_TRUE(eventually([&] { return slot_polls(engine) >= polls_before + 2; }));
  EXPECT_EQ(state_->active_requests.load(), 1u) << "the request ends only after the drain";
  EXPECT_EQ(state_->last_request_end_ms.load(), 0u);
  EXPECT_FALSE(slot_free()) << "the drain keeps the permit";

  generation.close();  // the engine ends the generation its client left: the slot is idle
  ASSERT_TRUE(eventually([&] { return state_->active_requests.load() == 0; }));
  EXPECT_NE(state_->last_request_end_ms.load(), 0u);
  EXPECT_TRUE(eventually([&] { return slot_free(); }));
  EXPECT_FALSE(entries_of("native_drain").empty());
}

TEST(RequestFinishedTest, NeverLowersBelowZero) {
  core::RuntimeState state{vellumo::testing::with_request_queue()};
  ManualClock clock(1'700'000'000'000);
  gpu::on_request_finished(state, clock);
  EXPECT_EQ(state.active_requests.load(), 0u);
  EXPECT_EQ(state.last_request_end_ms.load(), 1'700'000'000'000u);
}

}  // namespace
}  // namespace vellumo::chat
