#include "platform/process/process_table_posix.h"

#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <ios>
#include <iterator>
#include <optional>
#include <sstream>
#include <system_error>

#include "platform/process/fd_posix.h"

namespace vellumo::platform::posix {

namespace {

namespace fs = std::filesystem;

template <class Number>
std::optional<Number> parse_number(std::string_view text) {
  Number value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return value;
}

// The parent id and start time from /proc/<pid>/stat: "pid (comm) state ppid ... starttime",
// the command name possibly holding blanks and parentheses, so fields count from its last ')'.
bool read_stat(const fs::path& folder, ProcessEntry& entry) {
  const auto stat = read_proc_file(folder / "stat");
  const auto close = stat ? stat->rfind(')') : std::string::npos;
  if (close == std::string::npos) {
    return false;
  }
  std::istringstream fields(stat->substr(close + 1));
  std::vector<std::string> after_name{std::istream_iterator<std::string>(fields), {}};
  constexpr std::size_t kParent = 1;  // field 4 of the file
  constexpr std::size_t kStart = 19;  // field 22 of the file
  if (after_name.size() <= kStart) {
    return false;
  }
  const auto parent = parse_number<std::uint32_t>(after_name[kParent]);
  const auto start = parse_number<std::uint64_t>(after_name[kStart]);
  if (!parent || !start) {
    return false;
  }
  entry.parent_pid = *parent;
  entry.start_ticks = *start;
  return true;
}

// The arguments with each NUL read as a blank, the final one dropped.
std::string read_command_line(const fs::path& folder) {
  std::string text = read_proc_file(folder / "cmdline").value_or("");
  if (!text.empty() && text.back() == '\0') {
    text.pop_back();
  }
  std::ranges::replace(text, '\0', ' ');
  return text;
}

bool this_process_is_subreaper() {
  int subreaper = 0;
  return ::prctl(PR_GET_CHILD_SUBREAPER, &subreaper) == 0 && subreaper != 0;
}

}  // namespace

// The stream buffer throws a failed read through the iterator.
std::optional<std::string> read_proc_file(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    return std::nullopt;
  }
  try {
    return std::string(std::istreambuf_iterator<char>(file), {});
  } catch (const std::ios_base::failure&) {
    return std::nullopt;
  }
}

std::expected<std::vector<ProcessEntry>, std::string> list_processes() {
  std::vector<ProcessEntry> table;
  std::error_code ec;
  fs::directory_iterator it("/proc", ec);
  if (ec) {
    return std::unexpected("Cannot list /proc: " + ec.message());
  }
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const auto pid = parse_number<std::uint32_t>(it->path().filename().native());
    ProcessEntry entry{.pid = pid.value_or(0)};
    if (!pid || !read_stat(it->path(), entry)) {
      continue;  // not a process, or one that ended meanwhile
    }
    std::error_code link_error;
    entry.executable = fs::read_symlink(it->path() / "exe", link_error);
    entry.command_line = read_command_line(it->path());
    table.push_back(std::move(entry));
  }
  return table;
}

bool parent_has_exited(const ProcessEntry& process, const std::vector<ProcessEntry>& table) {
  if (process.parent_pid <= 1) {
    return true;
  }
  if (process.parent_pid == static_cast<std::uint32_t>(::getpid())) {
    return this_process_is_subreaper();
  }
  const auto parent = std::ranges::find(table, process.parent_pid, &ProcessEntry::pid);
  return parent == table.end() || parent->start_ticks > process.start_ticks;
}

std::expected<void, std::string> kill_process(std::uint32_t pid) {
  if (::kill(static_cast<pid_t>(pid), SIGKILL) != 0) {
    return errno_reason();
  }
  return {};
}

}  // namespace vellumo::platform::posix
