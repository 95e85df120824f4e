#pragma once
// Reading a child's first output line with a deadline, for the helpers that wait for a test
// double to report that it is ready.
#include <chrono>
#include <string>

#include "base/error.h"
#include "platform/process/process.h"

namespace vellumo::testing {

// Reads from the pipe `read_end` until a newline and returns the text before it (and before a
// carriage return ending it, as Windows text streams write). Fails when the pipe ends first
// ("The engine ended before it was listening") or `deadline` passes first ("The engine did not
// report listening within 30 s"). Bytes after the newline are dropped.
Result<std::string> read_pipe_line(platform::NativeHandle read_end,
                                   std::chrono::steady_clock::time_point deadline);

}  // namespace vellumo::testing
