#pragma once
// The fault a test asked for with testing::fail_next_durable_write_at, for the
// implementations of write_file_durably on each operating system.
#include "platform/files/durable_file.h"

namespace vellumo::platform {

// True (once) when a test asked the current write to fail at `step`; the request is then used up.
bool durable_write_fault_at(testing::DurableWriteStep step);

}  // namespace vellumo::platform
