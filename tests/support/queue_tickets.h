#pragma once
// Tickets a test takes in the request queue as another client would: a waiting one, the
// engine's only slot held, and a probe of whether that slot is free.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "api/queue/request_queue.h"

namespace vellumo::testing {

// A ticket of `request_id` from a background client ("10.0.0.9") admitted to `queue` for one
// slot, not started; the test fails when the queue refuses it.
inline api::QueuePermit admit_ticket(api::RequestQueue& queue, const std::string& request_id) {
  auto admitted =
      queue.admit({.request_id = request_id, .source = "10.0.0.9", .client = "internal"}, 1);
  EXPECT_TRUE(admitted.has_value());
  return std::move(admitted.value().permit);
}

// An activated ticket "busy" that holds the engine's only slot, so that every new request has
// to wait; the test fails when it cannot take the slot.
inline api::QueuePermit occupy_engine_slot(api::RequestQueue& queue) {
  api::QueuePermit permit = admit_ticket(queue, "busy");
  EXPECT_EQ(queue.try_activate(permit, 1).kind, api::Activation::Kind::activated);
  return permit;
}

// Whether the queue's only slot can be taken again: a probe ticket "req-probe" of `source` is
// admitted and started, and gives the slot back at once.
inline bool engine_slot_free(api::RequestQueue& queue, std::string source) {
  auto admitted = queue.admit({.request_id = "req-probe",
                               .source = std::move(source),
                               .memory_source = "",
                               .client = "internal"},
                              1);
  return admitted &&
         queue.try_activate(admitted->permit, 1).kind == api::Activation::Kind::activated;
}

}  // namespace vellumo::testing
