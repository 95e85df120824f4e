#include <windows.h>

#include <algorithm>
#include <functional>
#include <future>
#include <limits>
#include <mutex>

#include "platform/process/hidden_command_fault.h"
#include "platform/process/process.h"
#include "platform/process/process_start_win32.h"
#include "platform/system_error_win32.h"

namespace vellumo::platform {

namespace {

using Clock = std::chrono::steady_clock;
// When the command's time is up; none without a deadline.
using Until = std::optional<Clock::time_point>;

// One stream's bytes, or why reading it failed.
using StreamRead = std::expected<std::string, std::string>;

// The bytes both streams may still keep together, shared by their two readers.
struct OutputBudget {
  std::mutex mu;
  std::size_t left = 0;  // guarded by mu
  bool spent = false;    // guarded by mu: the limit was reached
};

// Appends what the budget still admits of `read` bytes in `buffer` to `bytes`; answers whether
// the budget is spent (by these bytes or the other stream's).
bool keep_within_budget(OutputBudget& budget, const char* buffer, std::size_t read,
                        std::string& bytes) {
  std::lock_guard lock(budget.mu);
  const std::size_t kept = std::min(read, budget.left);
  bytes.append(buffer, kept);
  budget.left -= kept;
  budget.spent = budget.spent || (read != 0 && budget.left == 0);
  return budget.spent;
}

// Reads `pipe` until every writer has closed it (the child tree has ended or closed it) or the
// budget is spent. A failed read, or the spent budget, ends the child's tree at once, so that
// the other stream ends too.
StreamRead read_all(win32::Win32Child& child, NativeHandle pipe, OutputBudget& budget) {
  std::string bytes;
  char buffer[64 * 1024];
  for (;;) {
    DWORD read = 0;
    const bool faulted = hidden_command_fault_at(CommandStep::read);
    if (faulted ||
        !ReadFile(reinterpret_cast<HANDLE>(pipe), buffer, sizeof buffer, &read, nullptr)) {
      if (!faulted && GetLastError() == ERROR_BROKEN_PIPE) {
        return bytes;  // every writer has closed the pipe
      }
      std::string reason = faulted ? "Cannot read the command's output: test fault"
                                   : win32::last_error_text("Cannot read the command's output");
      (void)child.kill_tree();
      return std::unexpected(std::move(reason));
    }
    if (read == 0) {
      return bytes;
    }
    if (keep_within_budget(budget, buffer, read, bytes)) {
      (void)child.kill_tree();
      return bytes;
    }
  }
}

bool ready_by(const std::future<StreamRead>& stream, Until until) {
  if (!until) {
    stream.wait();
    return true;
  }
  return stream.wait_until(*until) == std::future_status::ready;
}

// The wait left until `until` for WaitForSingleObject.
DWORD milliseconds_until(Until until) {
  if (!until) {
    return INFINITE;
  }
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(*until - Clock::now()).count();
  return static_cast<DWORD>(std::clamp<decltype(left)>(left, 0, INFINITE - 1));
}

// The child's exit within `until`; a test may make the wait fail.
std::expected<std::optional<ExitStatus>, std::string> wait_until(win32::Win32Child& child,
                                                                 Until until) {
  if (hidden_command_fault_at(CommandStep::wait)) {
    return std::unexpected(std::string("Cannot wait for the command: test fault"));
  }
  return child.wait_for(milliseconds_until(until));
}

}  // namespace

std::expected<CommandOutput, CommandFailure> run_hidden_command(
    ProcessSpec spec, std::optional<std::chrono::milliseconds> deadline,
    std::optional<std::size_t> output_limit) {
  spec.stdin_mode = StreamMode::null;
  spec.stdout_mode = StreamMode::pipe;
  spec.stderr_mode = StreamMode::pipe;
  const Until until = deadline ? Until(Clock::now() + *deadline) : std::nullopt;
  auto started = win32::start_child(spec);
  if (!started) {
    return std::unexpected(CommandFailure{.step = CommandStep::start, .text = started.error()});
  }
  win32::Win32Child& child = **started;

  // Both streams are drained at once so a child blocked writing one never stalls the other.
  OutputBudget budget;
  budget.left = output_limit.value_or(std::numeric_limits<std::size_t>::max());
  auto stdout_bytes = std::async(std::launch::async, read_all, std::ref(child), child.stdout_pipe(),
                                 std::ref(budget));
  auto stderr_bytes = std::async(std::launch::async, read_all, std::ref(child), child.stderr_pipe(),
                                 std::ref(budget));
  // Done means both streams ended (a descendant may hold them past the child's exit) and the
  // child exited, all before the deadline.
  std::expected<std::optional<ExitStatus>, std::string> ended = std::nullopt;
  if (ready_by(stdout_bytes, until) && ready_by(stderr_bytes, until)) {
    ended = wait_until(child, until);
  }
  CommandOutput output;
  if (!ended || !*ended) {
    // Ending the whole job closes every writer of the pipes, which ends the readers.
    (void)child.kill_tree();
    const auto reaped = child.wait_for(INFINITE);
    if (ended) {
      output.timed_out = true;
      ended = reaped;
    }
  }
  auto out = stdout_bytes.get();
  auto err = stderr_bytes.get();
  if (!ended || !*ended) {
    return std::unexpected(CommandFailure{
        .step = CommandStep::wait, .text = ended ? "Cannot wait for the command" : ended.error()});
  }
  if (!output.timed_out && (!out || !err)) {
    return std::unexpected(
        CommandFailure{.step = CommandStep::read, .text = out ? err.error() : out.error()});
  }
  // After the deadline a stream whose read failed counts as empty.
  output.stdout_bytes = std::move(out).value_or(std::string());
  output.stderr_bytes = std::move(err).value_or(std::string());
  output.status = **ended;
  output.output_limited = budget.spent;
  return output;
}

}  // namespace vellumo::platform
