// The hidden command runner on POSIX: one thread polls both output pipes, so a child that
// fills one pipe while this side waits on the other can never deadlock.
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <limits>

#include "platform/process/fd_posix.h"
#include "platform/process/hidden_command_fault.h"
#include "platform/process/process.h"

namespace vellumo::platform {

namespace {

using Clock = std::chrono::steady_clock;

// How long output already written is still collected after the tree was killed at the
// deadline. Bounds the wait when a descendant that escaped the kill keeps a pipe open.
constexpr std::chrono::milliseconds final_drain_limit{100};

// One output pipe and the text read from it.
struct Capture {
  int fd;
  std::string* into;
  bool open = true;
};

// How many more bytes the two captures may read together.
using Budget = std::size_t;

// How a drain ended.
enum class Drained { ended, deadline, limit, failed };

// Milliseconds for poll() until `until` (rounded up), or -1 for no limit.
int poll_timeout(const std::optional<Clock::time_point>& until) {
  if (!until) {
    return -1;
  }
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(*until - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, std::numeric_limits<int>::max()));
}

// Reads once from a capture that poll reported, at most `budget` bytes; the end of the stream
// closes it. False when the read failed (errno tells why).
bool read_some(Capture& capture, Budget& budget) {
  std::array<char, 65536> buffer;
  ssize_t count = -1;
  if (hidden_command_fault_at(CommandStep::read)) {
    errno = EIO;
  } else {
    count = ::read(capture.fd, buffer.data(), std::min(buffer.size(), budget));
  }
  if (count > 0) {
    capture.into->append(buffer.data(), static_cast<std::size_t>(count));
    budget -= static_cast<std::size_t>(count);
  } else if (count == 0) {
    capture.open = false;
  } else if (errno != EINTR && errno != EAGAIN) {
    return false;
  }
  return true;
}

// Reads every capture until all have ended, `until` has passed, `budget` is spent, or a poll
// or read failed (errno tells why).
Drained drain(std::array<Capture, 2>& captures, const std::optional<Clock::time_point>& until,
              Budget& budget) {
  while (captures[0].open || captures[1].open) {
    if (until && Clock::now() >= *until) {
      return Drained::deadline;
    }
    if (budget == 0) {
      return Drained::limit;
    }
    std::array<pollfd, 2> watched{};
    for (std::size_t i = 0; i < captures.size(); ++i) {
      // A negative fd makes poll skip the entry.
      watched[i] = pollfd{.fd = captures[i].open ? captures[i].fd : -1, .events = POLLIN};
    }
    if (::poll(watched.data(), watched.size(), poll_timeout(until)) < 0) {
      if (errno == EINTR) {
        continue;
      }
      return Drained::failed;
    }
    for (std::size_t i = 0; i < captures.size(); ++i) {
      if (captures[i].open && watched[i].revents != 0 && budget != 0 &&
          !read_some(captures[i], budget)) {
        return Drained::failed;
      }
    }
  }
  return Drained::ended;
}

// The child's exit status; a test may make the wait fail.
std::expected<ExitStatus, std::string> wait_for(Child& child) {
  if (hidden_command_fault_at(CommandStep::wait)) {
    return std::unexpected(std::string("Cannot wait for the command: test fault"));
  }
  return child.wait();
}

// Ends the child's tree, reaps the child where it can still be reaped, and answers `failure`.
std::unexpected<CommandFailure> give_up(Child& child, CommandFailure failure) {
  (void)child.kill_tree();
  (void)child.wait();
  return std::unexpected(std::move(failure));
}

}  // namespace

std::expected<CommandOutput, CommandFailure> run_hidden_command(
    ProcessSpec spec, std::optional<std::chrono::milliseconds> deadline,
    std::optional<std::size_t> output_limit) {
  spec.stdin_mode = StreamMode::null;
  spec.stdout_mode = StreamMode::pipe;
  spec.stderr_mode = StreamMode::pipe;
  const auto until = deadline ? std::optional(Clock::now() + *deadline) : std::nullopt;
  auto child = spawn_process(spec);
  if (!child) {
    return std::unexpected(CommandFailure{.step = CommandStep::start, .text = child.error()});
  }
  CommandOutput output;
  std::array<Capture, 2> captures{
      Capture{.fd = static_cast<int>((*child)->stdout_pipe()), .into = &output.stdout_bytes},
      Capture{.fd = static_cast<int>((*child)->stderr_pipe()), .into = &output.stderr_bytes}};
  Budget budget = output_limit.value_or(std::numeric_limits<Budget>::max());
  const Drained drained = drain(captures, until, budget);
  if (drained == Drained::failed) {
    return give_up(**child, {.step = CommandStep::read,
                             .text = posix::errno_failure("Cannot read the command's output")});
  }
  if (drained == Drained::deadline) {
    output.timed_out = true;
    (void)(*child)->kill_tree();
    // Whatever the killed tree still wrote is a bonus: a failed read here only ends it.
    (void)drain(captures, Clock::now() + final_drain_limit, budget);
  }
  if (drained == Drained::limit) {
    output.output_limited = true;
    (void)(*child)->kill_tree();
  }
  auto status = wait_for(**child);
  if (!status) {
    return give_up(**child, {.step = CommandStep::wait, .text = status.error()});
  }
  output.status = *status;
  return output;
}

}  // namespace vellumo::platform
