#pragma once
// QueueRejection: why the request queue refused to admit a request. A value, not an error:
// the chat pipeline turns it into its HTTP answer.
#include <cstdint>

namespace vellumo::api {

struct QueueRejection {
  enum class Reason {
    full,           // RequestQueue::kMaxPending requests wait already (counted)
    source_limit,   // the source has RequestQueue::kMaxPendingPerSource waiting already (counted)
    paused,         // admission is paused for maintenance
    wait_too_long,  // the predicted wait is above RequestQueue::kMaxWaitSeconds
  };

  Reason reason;
  std::uint64_t predicted_wait_secs = 0;  // wait_too_long: the prediction; 0 otherwise

  bool operator==(const QueueRejection&) const = default;
};

}  // namespace vellumo::api
