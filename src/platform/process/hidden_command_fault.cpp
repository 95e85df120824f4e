// The test hook of run_hidden_command, shared by every operating system.
#include "platform/process/hidden_command_fault.h"

#include "platform/one_shot_fault.h"

namespace vellumo::platform {

namespace {
OneShotFault<CommandStep> pending_fault;
}  // namespace

void testing::fail_next_hidden_command_at(CommandStep step) { pending_fault.arm(step); }

bool hidden_command_fault_at(CommandStep step) { return pending_fault.take(step); }

}  // namespace vellumo::platform
