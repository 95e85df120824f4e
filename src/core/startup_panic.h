#pragma once
// The broken invariants of start-up: the process cannot go on.
#include <string_view>

namespace vellumo::core {

// Writes "<message>: <error>" and a line feed to standard error, flushes it and aborts the
// process. Any thread.
[[noreturn]] void startup_panic(std::string_view message, std::string_view error);

}  // namespace vellumo::core
