#pragma once
// The fault a test asked for with testing::fail_next_hidden_command_at, for the implementations
// of run_hidden_command on each operating system.
#include "platform/process/process.h"

namespace vellumo::platform {

// True (once) when a test asked the current command to fail at `step`; the request is then
// used up.
bool hidden_command_fault_at(CommandStep step);

}  // namespace vellumo::platform
