// The request guard: what a forwarded request holds while in flight, and how dropping it ends
// the request at once or after the native drain has seen the engine's slot idle.
#include "gateway/request_guard.h"

#include <gtest/gtest.h>

#include <boost/asio/strand.hpp>

#include <optional>
#include <utility>

#include "gpu/request_finished.h"
#include "upstream_fixture.h"

namespace vellumo::gateway {
namespace {

using testing::eventually;

// Creates guards over the fixture's state, drops them at a chosen point and reads the in-flight
// count, the last end time and the queue's slot. An unarmed guard finishes the request during its
// destruction, so the result can be checked on the next line. An armed guard leaves this to a
// drain on the strand it was given, so the test has to wait for the count and the slot. Guards sit
// in an optional so that reset() decides when they are dropped.
class RequestGuardTest : public testing::UpstreamTest {
 protected:
  // A guard as the forwarding step creates it: the in-flight count raised first.
  RequestGuard in_flight(std::optional<QueuePermit> permit) {
    // Dropping the guard lowers this count, which stops at zero. Without the raise, a count of 0
    // at the end would prove nothing.
    state_->active_requests.fetch_add(1);
    return RequestGuard(state_, "req-1", std::move(permit));
  }

  // The queue's only slot can be taken again.
  bool slot_free() {
    // Admits a probe request and tries to activate it with a limit of 1, which works only while no
    // other request runs. The probe's permit is local and goes away on return.
    auto admitted = state_->request_queue->admit({.request_id = "req-probe",
                                                  .source = "127.0.0.1",
                                                  .memory_source = "",
                                                  .client = "internal"},
                                                 1);
    return admitted && state_->request_queue->try_activate(admitted->permit, 1).kind ==
                           Activation::Kind::activated;
  }
};

TEST_F(RequestGuardTest, DroppingEndsTheRequestAndReleasesThePermit) {
  std::optional<RequestGuard> guard = in_flight(running_permit("req-1"));
  EXPECT_FALSE(guard->armed());
  // The ticket belongs to the queue permit; a guard created without a permit has none.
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
  // Reading the moved-from guard is intended: it must have given up its ticket, and dropping it
  // must leave the count at 1 and the slot taken.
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
  // The port is not contacted, since the guard is disarmed before it is dropped; the missing
  // native_drain entry below confirms it.
  guard->arm(9, boost::asio::make_strand(io_));
  EXPECT_TRUE(guard->armed());
  guard->disarm();
  guard.reset();
  EXPECT_EQ(state_->active_requests.load(), 0u);
  EXPECT_TRUE(slot_free());
  EXPECT_TRUE(entries_of("native_drain").empty());
}

TEST_F(RequestGuardTest, ArmedGuardEndsTheRequestAfterTheDrain) {
  auto engine = start_engine();
  std::optional<RequestGuard> guard = in_flight(running_permit("req-1"));
  // Taken while the guard still exists, because draining is read after the guard is gone.
  const auto ticket = guard->ticket();
  guard->arm(engine.port(), boost::asio::make_strand(io_));
  guard.reset();
  // Set by the drop itself, before the drain has finished the request.
  EXPECT_TRUE(ticket->draining.load());
  ASSERT_TRUE(eventually([&] { return state_->active_requests.load() == 0; }));
  // Waited for separately, because the count reaching zero does not show that the permit has been
  // released as well.
  EXPECT_TRUE(eventually([&] { return slot_free(); }));
  EXPECT_FALSE(entries_of("native_drain").empty());
}

TEST(RequestFinishedTest, NeverLowersBelowZero) {
  core::RuntimeState state{core::RuntimeStateInit{}};
  ManualClock clock(1'700'000'000'000);
  // The count is already 0 here. An unsigned counter lowered further would wrap to a huge value;
  // it must stay at 0 while the end time is still recorded.
  gpu::on_request_finished(state, clock);
  EXPECT_EQ(state.active_requests.load(), 0u);
  EXPECT_EQ(state.last_request_end_ms.load(), 1'700'000'000'000u);
}

}  // namespace
}  // namespace vellumo::gateway
