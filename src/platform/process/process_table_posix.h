#pragma once
// The POSIX process table as /proc shows it, for finding processes this application left
// behind. POSIX only: Windows callers ask the system's own tools.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vellumo::platform::posix {

// One process as /proc describes it.
struct ProcessEntry {
  std::uint32_t pid = 0;
  std::uint32_t parent_pid = 0;
  std::filesystem::path executable;  // empty when it cannot be read (another user's process)
  std::string command_line;          // the arguments joined with single spaces
  std::uint64_t start_ticks = 0;     // start time in clock ticks after boot
};

// The whole text of the file at `path`; none when it cannot be opened or read, as when the
// process a /proc file describes ends between the open and the read (ESRCH). Blocking; any
// thread.
std::optional<std::string> read_proc_file(const std::filesystem::path& path);

// Every process whose /proc entry can be read, in the listing's order; a process that ends
// while it is read is left out. Error: "Cannot list /proc: <reason>". Blocking; any thread.
std::expected<std::vector<ProcessEntry>, std::string> list_processes();

// True when the parent that started `process` is gone: its parent is process 1, this process
// when it is a child subreaper (which the kernel tells only the subreaper itself), a process
// missing from `table`, or a process that started after `process` (a reused id).
// Pure but for the subreaper question; any thread.
bool parent_has_exited(const ProcessEntry& process, const std::vector<ProcessEntry>& table);

// Ends process `pid` with SIGKILL. Error: the reason kill() gave. Any thread.
std::expected<void, std::string> kill_process(std::uint32_t pid);

}  // namespace vellumo::platform::posix
