#pragma once
// Forcibly ending a process and everything it started, by its process id, as the system's own
// tool does it.
#include <cstdint>
#include <expected>
#include <string>

namespace vellumo::platform {

// Ends process `pid` and its whole tree at once and answers the exit code of the attempt (0
// when the tree was ended). Windows: runs `taskkill /PID <pid> /T /F` to its end and answers
// taskkill's exit code. POSIX: sends SIGKILL to the process group that `pid` leads (a child
// started with its own process group) and answers 0, or 128 when no such group exists.
// Error: the tool could not be started (Windows), or the signal was refused (POSIX); the text
// carries the system's reason. Blocking; any thread (run it on the blocking pool).
std::expected<int, std::string> stop_process_tree(std::uint32_t pid);

}  // namespace vellumo::platform
