/*
 * Sets up the counting state of one run, with its start time and deadline.
 */
#include "context/counting/exact_count_context.h"

#include <utility>

namespace vellumo::context {

using namespace std::chrono_literals;

ExactCountContext ExactCountContext::start(std::shared_ptr<NativeCounter> counter,
                                           bool recall_planning, const Clock& clock) {
  ExactCountContext context;
  context.counter = std::move(counter);
  context.recall_planning = recall_planning;
  context.deadline = recall_planning ? 120s : 60s;
  // Only the address is kept, so the clock must outlive the context.
  context.clock = &clock;
  context.started = clock.monotonic_now();
  return context;
}

}  // namespace vellumo::context
