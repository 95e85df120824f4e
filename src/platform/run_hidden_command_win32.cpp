#include <windows.h>

#include <algorithm>
#include <future>

#include "platform/process.h"
#include "platform/process_start_win32.h"

namespace vellumo::platform {

namespace {

using Clock = std::chrono::steady_clock;
// When the command's time is up; none without a deadline.
using Until = std::optional<Clock::time_point>;

// Reads `pipe` until every writer has closed it (the child tree has ended or closed it).
std::string read_all(NativeHandle pipe) {
  std::string bytes;
  char buffer[64 * 1024];
  DWORD read = 0;
  while (ReadFile(reinterpret_cast<HANDLE>(pipe), buffer, sizeof buffer, &read, nullptr) && read > 0) {
    bytes.append(buffer, read);
  }
  return bytes;
}

bool ready_by(const std::future<std::string>& stream, Until until) {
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

}  // namespace

std::expected<CommandOutput, std::string> run_hidden_command(ProcessSpec spec,
                                                             std::optional<std::chrono::milliseconds> deadline) {
  spec.stdin_mode = StreamMode::null;
  spec.stdout_mode = StreamMode::pipe;
  spec.stderr_mode = StreamMode::pipe;
  const Until until = deadline ? Until(Clock::now() + *deadline) : std::nullopt;
  auto started = win32::start_child(spec);
  if (!started) {
    return std::unexpected(started.error());
  }
  win32::Win32Child& child = **started;

  // Both streams are drained at once so a child blocked writing one never stalls the other.
  auto stdout_bytes = std::async(std::launch::async, read_all, child.stdout_pipe());
  auto stderr_bytes = std::async(std::launch::async, read_all, child.stderr_pipe());
  // Done means both streams ended (a descendant may hold them past the child's exit) and the
  // child exited, all before the deadline.
  std::expected<std::optional<ExitStatus>, std::string> ended = std::nullopt;
  if (ready_by(stdout_bytes, until) && ready_by(stderr_bytes, until)) {
    ended = child.wait_for(milliseconds_until(until));
  }
  CommandOutput output;
  if (!ended || !*ended) {
    // Ending the whole job closes every writer of the pipes, which ends the readers.
    (void)child.kill_tree();
  }
  if (ended && !*ended) {
    output.timed_out = true;
    ended = child.wait_for(INFINITE);
  }
  output.stdout_bytes = stdout_bytes.get();
  output.stderr_bytes = stderr_bytes.get();
  if (!ended) {
    return std::unexpected(ended.error());
  }
  output.status = **ended;
  return output;
}

}  // namespace vellumo::platform
