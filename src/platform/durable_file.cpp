// The test hook of write_file_durably, shared by every operating system.
#include <atomic>

#include "platform/durable_write_fault.h"

namespace vellumo::platform {

namespace {
constexpr int no_fault = -1;
// The step the next durable write fails at, or no_fault. Atomic because production writes
// read it from any thread.
std::atomic<int> pending_fault{no_fault};
}  // namespace

void testing::fail_next_durable_write_at(DurableWriteStep step) {
  pending_fault.store(static_cast<int>(step));
}

bool durable_write_fault_at(testing::DurableWriteStep step) {
  int expected = static_cast<int>(step);
  return pending_fault.compare_exchange_strong(expected, no_fault);
}

}  // namespace vellumo::platform
