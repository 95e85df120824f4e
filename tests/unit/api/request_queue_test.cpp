// The request queue's rules under a clock that moves only when told: refusals, priorities,
// start order, grace, service samples and estimates, cancellation, pause and the snapshot.
#include "api/queue/request_queue.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/json_write.h"

namespace vellumo::api {
namespace {

using namespace std::chrono_literals;
using Reason = QueueRejection::Reason;

// Neither a loopback address nor an "internal:" name, so requests from here are classed as
// background unless a workload says otherwise.
constexpr char kLan[] = "10.0.0.9";
// Handed to the queue as `memory_source` with each admission. The address does not raise the
// priority by itself; it takes a workload of "retain" or "reflect" along with it.
constexpr char kMemorySource[] = "10.0.0.50";

// Drives one queue through its public calls. An `Admitted` owns its place: while it lives the
// request waits or runs, and destroying it withdraws or finishes the request. Tests therefore use
// scopes, moves and `reset()` to decide when a request ends, and `clock_.advance()` to decide how
// long it took.
class RequestQueueTest : public ::testing::Test {
 protected:
  // Admits a request of `source` (with `workload`) under the next id, for `capacity` slots.
  std::expected<Admitted, QueueRejection> admit(const std::string& source,
                                                std::optional<std::string> workload = {},
                                                std::uint64_t capacity = 1) {
    // The id is used up even when the queue refuses, so "req-N" means the Nth attempt since the
    // fixture was built, not the Nth ticket in the queue.
    return queue_->admit({.request_id = "req-" + std::to_string(++last_id_),
                          .source = source,
                          .workload = std::move(workload),
                          .memory_source = kMemorySource,
                          .client = "internal"},
                         capacity);
  }

  // Admits and expects success.
  Admitted must_admit(const std::string& source, std::optional<std::string> workload = {}) {
    // EXPECT_TRUE does not stop the test. On a refusal `value()` throws after the failure is
    // recorded, so no caller goes on with an empty result.
    auto admitted = admit(source, std::move(workload));
    EXPECT_TRUE(admitted.has_value());
    return std::move(admitted.value());
  }

  // Leaves the permit with the caller, so a request that starts keeps its slot after this returns.
  // `capacity` is given per call; the queue is not built with a fixed number of slots.
  Activation::Kind try_start(QueuePermit& permit, std::uint64_t capacity = 1) {
    return queue_->try_activate(permit, capacity).kind;
  }

  // Tries to start `admitted` and finishes it at once.
  Activation::Kind run_once(Admitted admitted) { return try_start(admitted.permit); }

  // Admits an interactive request, starts it, lets it run for `run` and finishes it.
  void serve_for(std::chrono::nanoseconds run) {
    // The local `admitted` is destroyed on return, after the clock has moved, so the service time
    // the queue sees is exactly `run`. A failed ASSERT leaves just this helper, not the calling
    // test.
    Admitted admitted = must_admit("127.0.0.1");
    ASSERT_EQ(try_start(admitted.permit), Activation::Kind::activated);
    clock_.advance(run);
  }

  // The request ids of the waiting tickets, in start order.
  std::vector<std::string> start_order() {
    std::vector<std::string> ids;
    for (const auto& entry : queue_->snapshot(1).requests) {
      ids.push_back(entry.request_id);
    }
    return ids;
  }

  // Has to stand above `queue_`: members are initialised in declaration order, and the queue is
  // built from this clock.
  ManualClock clock_;
  // Some tests put a new queue here for each case, which drops samples and recorded activity while
  // the clock runs on.
  std::shared_ptr<RequestQueue> queue_ = std::make_shared<RequestQueue>(clock_);
  int last_id_ = 0;
};

// Five requests may wait at once. A start frees a waiting place immediately, although the started
// request is still running.
TEST_F(RequestQueueTest, SixthWaitingRequestIsRefusedFullUntilOneStarts) {
  std::vector<Admitted> waiting;
  for (int i = 0; i < 5; ++i) {
    // A source of its own for each request, so that the limit per source cannot be what refuses
    // the sixth.
    waiting.push_back(must_admit("internal:req-" + std::to_string(i)));
  }
  EXPECT_EQ(admit("127.0.0.1").error(), QueueRejection{Reason::full});
  EXPECT_EQ(queue_->snapshot(1).rejected_full, 1u);

  ASSERT_EQ(try_start(waiting[0].permit), Activation::Kind::activated);
  EXPECT_TRUE(admit("127.0.0.1").has_value());
  // The counter adds up refusals over time; it does not fall back when there is room again.
  EXPECT_EQ(queue_->snapshot(1).rejected_full, 1u);
}

// One source may have three requests waiting. The queue then holds three of its five places, so
// another source still gets in and the refusal is counted under the source, not as full.
TEST_F(RequestQueueTest, FourthWaitingRequestOfOneSourceIsRefusedButOthersAreAdmitted) {
  Admitted running = must_admit(kLan);
  ASSERT_EQ(try_start(running.permit), Activation::Kind::activated);
  std::vector<Admitted> waiting;
  for (int i = 0; i < 3; ++i) {
    waiting.push_back(must_admit(kLan));  // the running one does not count
  }
  EXPECT_EQ(admit(kLan).error(), QueueRejection{Reason::source_limit});
  EXPECT_TRUE(admit("10.0.0.10").has_value());
  const QueueSnapshot snapshot = queue_->snapshot(1);
  EXPECT_EQ(snapshot.rejected_source, 1u);
  EXPECT_EQ(snapshot.rejected_full, 0u);
}

// `first` leaves the count by starting, `second` by being dropped at the end of the inner scope.
// The last check reads 0 while `first` still holds its slot.
TEST_F(RequestQueueTest, WaitingCountLeavesOutStartedAndEndedRequests) {
  EXPECT_EQ(queue_->waiting_count(), 0u);
  Admitted first = must_admit("127.0.0.1");
  {
    Admitted second = must_admit(kLan);
    EXPECT_EQ(queue_->waiting_count(), 2u);
    ASSERT_EQ(try_start(first.permit), Activation::Kind::activated);
    EXPECT_EQ(queue_->waiting_count(), 1u);
  }
  EXPECT_EQ(queue_->waiting_count(), 0u);
}

// Pausing works only on an idle queue, and the returned guard is the pause: admissions are refused
// for as long as it lives, whatever their source.
TEST_F(RequestQueueTest, PauseRefusesEveryAdmissionUntilTheGuardIsDropped) {
  {
    auto guard = queue_->pause_admission_if_idle();
    ASSERT_TRUE(guard.has_value()) << guard.error();
    EXPECT_EQ(queue_->pause_admission_if_idle().error(), "already paused");
    EXPECT_EQ(admit("127.0.0.1").error(), QueueRejection{Reason::paused});
    EXPECT_EQ(admit(kLan).error(), QueueRejection{Reason::paused});
    EXPECT_TRUE(queue_->snapshot(1).admission_paused);
    // Refusals during a pause go into neither counter, so the two earlier attempts leave both at
    // 0.
    EXPECT_EQ(queue_->snapshot(1).rejected_full + queue_->snapshot(1).rejected_source, 0u);
  }
  EXPECT_FALSE(queue_->snapshot(1).admission_paused);
  Admitted admitted = must_admit("127.0.0.1");
  EXPECT_EQ(queue_->pause_admission_if_idle().error(), "busy");  // one waits
  ASSERT_EQ(try_start(admitted.permit), Activation::Kind::activated);
  EXPECT_EQ(queue_->pause_admission_if_idle().error(), "busy");  // one runs
}

struct PriorityCase {
  std::string source;
  std::optional<std::string> workload;
  QueuePriority priority;
};

class QueuePriorityTest : public ::testing::TestWithParam<PriorityCase> {};

// Calls the classifying function directly, so no queue state or age can influence the result.
TEST_P(QueuePriorityTest, FollowsSourceAndWorkload) {
  const PriorityCase& c = GetParam();
  EXPECT_EQ(queue_priority_for(c.source, c.workload, kMemorySource), c.priority)
      << c.source << " " << c.workload.value_or("-");
}

INSTANTIATE_TEST_SUITE_P(
    Sources, QueuePriorityTest,
    ::testing::Values(
        PriorityCase{"127.0.0.1", {}, QueuePriority::interactive},
        PriorityCase{"127.200.3.4", {}, QueuePriority::interactive},
        PriorityCase{"::1", {}, QueuePriority::interactive},
        PriorityCase{"::ffff:127.0.0.1", {}, QueuePriority::background},
        PriorityCase{"internal:req-7", {}, QueuePriority::interactive},
        PriorityCase{"internal:", {}, QueuePriority::interactive},
        PriorityCase{"internal", {}, QueuePriority::background},
        PriorityCase{"localhost", {}, QueuePriority::background},
        PriorityCase{kLan, {}, QueuePriority::background},
        PriorityCase{kLan, "retain", QueuePriority::background},
        PriorityCase{kMemorySource, "retain", QueuePriority::memory},
        PriorityCase{kMemorySource, "reflect", QueuePriority::interactive},
        PriorityCase{kMemorySource, "other", QueuePriority::background},
        PriorityCase{kMemorySource, {}, QueuePriority::background},
        PriorityCase{"127.0.0.1", "background", QueuePriority::background},
        PriorityCase{"internal:req-7", "background", QueuePriority::background}));

// `position` is the place at the moment of admission and is not updated in the returned value. The
// third request enters at 2, ahead of the LAN one, whose `b.position` still says 2 although it is
// now third.
TEST_F(RequestQueueTest, InteractiveRequestIsInsertedAheadOfBackgroundOnes) {
  Admitted a = must_admit("127.0.0.1");
  Admitted b = must_admit(kLan);
  Admitted c = must_admit("::1");
  EXPECT_EQ(a.position, 1u);
  EXPECT_EQ(b.position, 2u);
  EXPECT_EQ(c.position, 2u);
  EXPECT_EQ(start_order(), (std::vector<std::string>{"req-1", "req-3", "req-2"}));
}

// A ticket counts as aged after 120 s of waiting, and an aged one is taken before younger ones of
// higher priority. Here req-2 enters at 0 s, req-3 and req-4 at 1 s.
TEST_F(RequestQueueTest, AgedTicketsStartFirstOldestFirst) {
  Admitted running = must_admit("127.0.0.1");
  ASSERT_EQ(try_start(running.permit), Activation::Kind::activated);
  Admitted background = must_admit(kLan);
  clock_.advance(1s);
  Admitted memory = must_admit(kMemorySource, "retain");  // nearer the front, but newer
  Admitted interactive = must_admit("127.0.0.1");
  clock_.advance(118s);
  // At 119 s nothing has aged, so plain priority decides: interactive, memory, background. One
  // second later req-2 reaches 120 s and jumps to the front.
  EXPECT_EQ(start_order(), (std::vector<std::string>{"req-4", "req-3", "req-2"}));
  clock_.advance(1s);
  EXPECT_EQ(start_order(), (std::vector<std::string>{"req-2", "req-4", "req-3"}));
  clock_.advance(1s);  // both have aged now: the older goes first
  EXPECT_EQ(start_order(), (std::vector<std::string>{"req-2", "req-4", "req-3"}));
  const QueueSnapshot snapshot = queue_->snapshot(1);
  EXPECT_EQ(snapshot.requests[0].position, 1u);
  EXPECT_EQ(snapshot.requests[0].priority, QueuePriority::background);

  { auto finished = std::move(running.permit); }
  // The single slot had to be freed first. The interactive request ended at this very moment, but
  // req-2 has waited 121 s and is past the age at which the grace could hold it.
  EXPECT_EQ(try_start(background.permit), Activation::Kind::activated);
  // Behind req-2 the other two were listed by priority. Now that one of them leads, age decides
  // between two aged tickets, and with equal waits the one admitted first, req-3, wins.
  EXPECT_EQ(start_order(), (std::vector<std::string>{"req-3", "req-4"}));
}

// Keeps memory work from starving: after three interactive starts in a row with a memory ticket
// waiting, the memory ticket is due even if interactive ones stand ahead of it.
TEST_F(RequestQueueTest, AfterThreeInteractiveStartsAMemoryTicketGoesNext) {
  Admitted memory = must_admit(kMemorySource, "retain");
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(run_once(must_admit("127.0.0.1")), Activation::Kind::activated) << i;
  }
  Admitted next = must_admit("127.0.0.1");  // ahead of the memory ticket
  // The slot is free and this ticket is first by priority, so `not_yet` can come only from the
  // memory ticket being due.
  EXPECT_EQ(try_start(next.permit), Activation::Kind::not_yet);
  EXPECT_EQ(run_once(std::move(memory)), Activation::Kind::activated);

  // The run of interactive starts counts from 1 again.
  Admitted later_memory = must_admit(kMemorySource, "retain");
  EXPECT_EQ(run_once(std::move(next)), Activation::Kind::activated);
  EXPECT_EQ(run_once(must_admit("127.0.0.1")), Activation::Kind::activated);
  // Admitted before the next check on purpose. Two interactive starts have been made since the
  // memory one, so with an interactive ticket waiting the memory ticket must still hold back.
  Admitted third = must_admit("127.0.0.1");
  EXPECT_EQ(try_start(later_memory.permit), Activation::Kind::not_yet);
  EXPECT_EQ(run_once(std::move(third)), Activation::Kind::activated);
  Admitted fourth = must_admit("127.0.0.1");
  // `next`, the unnamed one and `third` make three starts again, so the turn passes to
  // `later_memory`.
  EXPECT_EQ(try_start(fourth.permit), Activation::Kind::not_yet);
  EXPECT_EQ(try_start(later_memory.permit), Activation::Kind::activated);
}

TEST_F(RequestQueueTest, YoungBackgroundTicketWaitsOutTheGraceAfterInteractiveActivity) {
  Admitted interactive = must_admit("127.0.0.1");
  ASSERT_EQ(try_start(interactive.permit), Activation::Kind::activated);
  Admitted background = must_admit(kLan);
  clock_.advance(3s);
  { auto finished = std::move(interactive.permit); }  // interactive activity at 3 s
  clock_.advance(4s);

  // The grace lasts 20 s from the latest interactive activity. That was at 3 s and it is now 7 s,
  // so 20 - 4 = 16 s remain, and the ticket may start at 23 s. The slot is free all this time; the
  // grace alone holds it.
  const Activation held = queue_->try_activate(background.permit, 1);
  EXPECT_EQ(held.kind, Activation::Kind::not_yet);
  EXPECT_EQ(held.grace_remainder, std::chrono::nanoseconds(16s));
  clock_.advance(16s);
  EXPECT_EQ(try_start(background.permit), Activation::Kind::activated);
}

// Admitting an interactive request and dropping it unstarted is enough to begin a full 20 s grace.
// At 119 s the background ticket is held for all of it; at 120 s it has aged and starts at once,
// with no remainder reported.
TEST_F(RequestQueueTest, GraceHoldsOnlyBackgroundTicketsYoungerThanTheAgingThreshold) {
  struct Case {
    std::chrono::seconds waited;
    Activation expected;
  };
  const Case cases[] = {{119s, {Activation::Kind::not_yet, std::chrono::nanoseconds(20s)}},
                        {120s, {Activation::Kind::activated, std::nullopt}}};
  for (const Case& c : cases) {
    // A new queue knows nothing of the interactive activity in the previous case. The clock is not
    // set back, which is harmless because only differences in time are compared.
    queue_ = std::make_shared<RequestQueue>(clock_);
    Admitted background = must_admit(kLan);
    clock_.advance(c.waited);
    { Admitted interactive = must_admit("127.0.0.1"); }  // admitted now, then gone again
    const Activation activation = queue_->try_activate(background.permit, 1);
    EXPECT_EQ(activation.kind, c.expected.kind) << c.waited.count();
    EXPECT_EQ(activation.grace_remainder, c.expected.grace_remainder) << c.waited.count();
  }
}

TEST_F(RequestQueueTest, ServiceSamplesGiveTheMeanAndTheEstimate) {
  // With no samples the estimate is a fixed 30 s.
  EXPECT_EQ(queue_->service_estimate_secs(), 30u);
  serve_for(10s);
  serve_for(10s);
  // Two samples are too few for a mean, so the snapshot reports none until the third arrives.
  EXPECT_EQ(queue_->snapshot(1).average_service_seconds, std::nullopt);
  serve_for(11s);
  EXPECT_EQ(queue_->snapshot(1).average_service_seconds, 11u);  // 10,333 ms rounded up
  // The mean of 11 s is below the lowest estimate given, so 15 is returned.
  EXPECT_EQ(queue_->service_estimate_secs(), 15u);
  // A run this short is not taken as a sample. With it the mean would be 32.9 / 4 = 8.2 s, shown
  // as 9 instead of 11.
  serve_for(1900ms);
  EXPECT_EQ(queue_->snapshot(1).average_service_seconds, 11u);
}

// Twenty short runs push out the five long ones. Were all 25 kept, the mean would be 2700 / 25 =
// 108 s.
TEST_F(RequestQueueTest, OnlyTheLastTwentySamplesCount) {
  for (int i = 0; i < 5; ++i) {
    serve_for(500s);
  }
  for (int i = 0; i < 20; ++i) {
    serve_for(10s);
  }
  EXPECT_EQ(queue_->snapshot(1).average_service_seconds, 10u);
  EXPECT_EQ(queue_->service_estimate_secs(), 15u);
}

TEST_F(RequestQueueTest, EstimateWithTwoBusySlotsStartsFromTheSoonestEnd) {
  // Three samples are needed before waits can be predicted; these set the mean to 10 s.
  for (int i = 0; i < 3; ++i) {
    serve_for(10s);
  }
  Admitted first = must_admit("127.0.0.1");
  ASSERT_EQ(try_start(first.permit, 2), Activation::Kind::activated);
  clock_.advance(5s);
  Admitted second = must_admit("127.0.0.1");
  ASSERT_EQ(try_start(second.permit, 2), Activation::Kind::activated);
  clock_.advance(3s);  // the slots have run 8 s and 3 s
  std::vector<Admitted> waiting;
  for (int i = 0; i < 3; ++i) {
    waiting.push_back(must_admit("internal:req-w" + std::to_string(i)));
  }
  const QueueSnapshot snapshot = queue_->snapshot(2);
  ASSERT_EQ(snapshot.requests.size(), 3u);
  // The busy slots have 10 - 8 = 2 s and 10 - 3 = 7 s left, and the smaller figure is the base for
  // all. Each full group of two tickets ahead adds one mean: indexes 0 and 1 add nothing, index 2
  // adds 10 s.
  EXPECT_EQ(snapshot.requests[0].estimated_wait_seconds, 2u);
  EXPECT_EQ(snapshot.requests[1].estimated_wait_seconds, 2u);
  EXPECT_EQ(snapshot.requests[2].estimated_wait_seconds, 12u);  // 2 + 1 × 10
}

// The limit of 600 s is inclusive. The clock stands still after the start, so the running request
// has its whole mean left: 300 + 300 = 600 is admitted, 301 + 301 = 602 is refused and the figure
// is returned with the refusal.
TEST_F(RequestQueueTest, PredictedWaitAboveTheLimitIsRefused) {
  struct Case {
    std::chrono::seconds mean;
    std::optional<std::uint64_t> refused_with;
  };
  for (const Case& c : {Case{300s, std::nullopt}, Case{301s, 602u}}) {
    queue_ = std::make_shared<RequestQueue>(clock_);
    for (int i = 0; i < 3; ++i) {
      serve_for(c.mean);
    }
    Admitted running = must_admit("127.0.0.1");
    ASSERT_EQ(try_start(running.permit), Activation::Kind::activated);
    Admitted first = must_admit("127.0.0.1");
    const auto second = admit("127.0.0.1");  // the running one's mean, then one mean ahead
    if (c.refused_with) {
      ASSERT_FALSE(second.has_value());
      EXPECT_EQ(second.error(), (QueueRejection{Reason::wait_too_long, *c.refused_with}));
    } else {
      EXPECT_TRUE(second.has_value()) << "600 s exactly is admitted";
    }
  }
}

// Cancelling an active request sets a flag on its ticket and leaves it in its slot, so asking
// twice succeeds twice. A draining request is past that point and is refused.
TEST_F(RequestQueueTest, CancelActiveFlagsRunningRequestsButNotDrainingOnes) {
  Admitted running = must_admit("127.0.0.1");
  ASSERT_EQ(try_start(running.permit, 2), Activation::Kind::activated);
  Admitted draining = must_admit("127.0.0.1");
  ASSERT_EQ(try_start(draining.permit, 2), Activation::Kind::activated);
  // Set by hand in place of whoever runs the request; the queue reads this flag when asked to
  // cancel and when it describes the state.
  draining.permit.ticket()->draining.store(true);
  Admitted waiting = must_admit("127.0.0.1");

  EXPECT_TRUE(queue_->cancel_active("req-1"));
  EXPECT_TRUE(queue_->cancel_active("req-1"));
  EXPECT_FALSE(queue_->cancel_active("req-2"));
  EXPECT_FALSE(queue_->cancel_active("req-3"));  // waiting, not active
  EXPECT_FALSE(queue_->cancel_active("req-9"));
  EXPECT_TRUE(running.permit.ticket()->cancelled());
  EXPECT_FALSE(draining.permit.ticket()->cancelled());

  // The waiting req-3 is absent from this list. `canCancel` is false for both entries for
  // different reasons: one is already being cancelled, the other is draining.
  const auto json = to_compact(queue_snapshot_json(queue_->snapshot(2))["activeRequests"]);
  EXPECT_EQ(json,
            R"([{"requestId":"req-1","source":"127.0.0.1","client":"internal","elapsedMs":0,)"
            R"("state":"cancelling","canCancel":false},{"requestId":"req-2",)"
            R"("source":"127.0.0.1","client":"internal","elapsedMs":0,"state":"draining",)"
            R"("canCancel":false}])");
}

// Withdrawal takes effect at once: the ticket is out of the queue while its permit is still held,
// so a second call finds nothing.
TEST_F(RequestQueueTest, CancelPendingWithdrawsOnlyWaitingRequests) {
  Admitted running = must_admit("127.0.0.1");
  ASSERT_EQ(try_start(running.permit), Activation::Kind::activated);
  Admitted waiting = must_admit("127.0.0.1");
  Admitted behind = must_admit("127.0.0.1");

  EXPECT_FALSE(queue_->cancel_pending("req-1"));
  EXPECT_TRUE(queue_->cancel_pending("req-2"));
  EXPECT_FALSE(queue_->cancel_pending("req-2"));
  EXPECT_TRUE(waiting.permit.ticket()->cancelled());
  EXPECT_FALSE(running.permit.ticket()->cancelled());
  // Cancellation is reported ahead of the busy slot; otherwise this would be `not_yet`, as req-1
  // is still running.
  EXPECT_EQ(try_start(waiting.permit), Activation::Kind::cancelled);
  EXPECT_EQ(start_order(), (std::vector<std::string>{"req-3"}));
}

TEST_F(RequestQueueTest, DroppedWaitingPermitLeavesTheQueueAndOthersMoveUp) {
  Admitted first = must_admit("127.0.0.1");
  // Optional, so that the permit can be destroyed in the middle of the test.
  std::optional<Admitted> second = must_admit("127.0.0.1");
  Admitted third = must_admit("127.0.0.1");
  second.reset();
  const QueueSnapshot snapshot = queue_->snapshot(1);
  ASSERT_EQ(snapshot.requests.size(), 2u);
  EXPECT_EQ(snapshot.requests[1].request_id, "req-3");
  EXPECT_EQ(snapshot.requests[1].position, 2u);
  EXPECT_EQ(try_start(first.permit), Activation::Kind::activated);
  EXPECT_EQ(try_start(third.permit), Activation::Kind::not_yet);  // one slot, taken
  { auto done = std::move(first.permit); }
  EXPECT_EQ(try_start(third.permit), Activation::Kind::activated);
}

// Pins key order as well as values. A capacity of 0 is reported as 1, and the mean is null, not 0,
// while there are too few samples.
TEST_F(RequestQueueTest, IdleSnapshotIsWrittenExactly) {
  EXPECT_EQ(to_compact(queue_snapshot_json(queue_->snapshot(0))),
            R"({"rejectedFull":0,"rejectedSource":0,"admissionPaused":false,)"
            R"("pendingBySource":[],"active":0,"capacity":1,"pending":0,"maxPending":5,)"
            R"("maxWaitSeconds":600,"averageServiceSeconds":null,"requests":[],)"
            R"("activeRequests":[]})");
}

TEST_F(RequestQueueTest, PendingBySourceIsInByteOrderOfTheSource) {
  Admitted a = must_admit("10.0.0.9");
  Admitted b = must_admit("10.0.0.10");
  clock_.advance(1500ms);
  Admitted c = must_admit("10.0.0.9");
  const auto json = queue_snapshot_json(queue_->snapshot(1));
  EXPECT_EQ(to_compact(json["pendingBySource"]),
            R"([{"source":"10.0.0.10","pending":1},{"source":"10.0.0.9","pending":2}])");
  // The oldest ticket has waited the full 1500 ms. Its estimate is null because nothing has been
  // served yet.
  EXPECT_EQ(to_compact(json["requests"][0]),
            R"({"source":"10.0.0.9","requestId":"req-1","position":1,"waitingMs":1500,)"
            R"("estimatedWaitSeconds":null,"priority":"background"})");
}

}  // namespace
}  // namespace vellumo::api
