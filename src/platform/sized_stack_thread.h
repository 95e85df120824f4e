#pragma once
// Work that needs a larger stack than the system gives a thread by default.
#include <cstddef>
#include <expected>
#include <functional>
#include <string>

namespace vellumo::platform {

// Runs `work` on a new thread whose stack holds `stack_bytes`, and waits until it has ended.
// Error: the operating system's reason when the thread cannot be created; `work` has not run
// then. REQUIRES: `work` lets no exception escape (it would end the process).
std::expected<void, std::string> run_on_sized_stack_thread(std::size_t stack_bytes,
                                                           const std::function<void()>& work);

}  // namespace vellumo::platform
