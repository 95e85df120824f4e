// The test hook of write_file_durably, shared by every operating system.
#include "platform/files/durable_write_fault.h"
#include "platform/one_shot_fault.h"

namespace vellumo::platform {

namespace {
OneShotFault<testing::DurableWriteStep> pending_fault;
}  // namespace

void testing::fail_next_durable_write_at(DurableWriteStep step, int passes) {
  pending_fault.arm(step, passes);
}

bool durable_write_fault_at(testing::DurableWriteStep step) { return pending_fault.take(step); }

}  // namespace vellumo::platform
