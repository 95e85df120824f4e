#pragma once
// Running the window host, whose failure ends the process.
#include <functional>

namespace vellumo::shell {

// Runs the window host with `run` and answers its exit code, 0. The shell failing to run or
// its event loop ending with an error is a broken invariant that ends the process
// (core::startup_panic): "error while running Vellumo: <what>" when `run` throws, and "error
// while running Vellumo: the event loop ended with exit code <code>" for any other code.
int run_shell(const std::function<int()>& run);

}  // namespace vellumo::shell
