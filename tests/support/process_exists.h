#pragma once
// Whether a process id still names a process, for tests that check a child was ended and reaped,
// and ending one that a failed test left running.
#include <cstdint>

namespace vellumo::testing {

// True while `pid` names a process that runs or, on POSIX, one that has ended but is not reaped
// yet (a zombie). On Windows a process that has ended counts as gone: handles other processes
// hold keep its object, so whether its parent closed its own cannot be seen from here.
bool process_exists(std::uint32_t pid);

// Ends process `pid` (SIGKILL / TerminateProcess) without waiting for it; nothing when it is
// gone. For a test's cleanup of a process it did not start itself.
void end_process(std::uint32_t pid);

}  // namespace vellumo::testing
