#pragma once
// The broken invariants of start-up: the process cannot go on.
#include <string_view>

namespace vellumo::core {

// Writes "<message>: <error>" and a line feed to standard error, flushes it and aborts the
// process. Any thread.
[[noreturn]] void startup_panic(std::string_view message, std::string_view error);

// Writes "<message>: <error>" and a line feed to standard error, flushes it and ends the
// process with `exit_code`, running the handlers registered with atexit. Any thread.
[[noreturn]] void startup_exit(std::string_view message, std::string_view error, int exit_code);

}  // namespace vellumo::core
