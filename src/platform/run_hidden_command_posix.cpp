// The hidden command runner on POSIX: one thread polls both output pipes, so a child that
// fills one pipe while this side waits on the other can never deadlock.
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <limits>

#include "platform/process.h"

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

// Milliseconds for poll() until `until` (rounded up), or -1 for no limit.
int poll_timeout(const std::optional<Clock::time_point>& until) {
  if (!until) {
    return -1;
  }
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(*until - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, std::numeric_limits<int>::max()));
}

// Reads once from a capture that poll reported; end of stream or an error closes it.
void read_some(Capture& capture) {
  std::array<char, 65536> buffer;
  const ssize_t count = ::read(capture.fd, buffer.data(), buffer.size());
  if (count > 0) {
    capture.into->append(buffer.data(), static_cast<std::size_t>(count));
  } else if (count == 0 || (errno != EINTR && errno != EAGAIN)) {
    capture.open = false;
  }
}

// Reads every capture until all have ended (true) or `until` has passed (false).
bool drain(std::array<Capture, 2>& captures, const std::optional<Clock::time_point>& until) {
  while (captures[0].open || captures[1].open) {
    if (until && Clock::now() >= *until) {
      return false;
    }
    std::array<pollfd, 2> watched{};
    for (std::size_t i = 0; i < captures.size(); ++i) {
      // A negative fd makes poll skip the entry.
      watched[i] = pollfd{.fd = captures[i].open ? captures[i].fd : -1, .events = POLLIN};
    }
    if (::poll(watched.data(), watched.size(), poll_timeout(until)) < 0 && errno != EINTR) {
      return true;   // nothing more can be read
    }
    for (std::size_t i = 0; i < captures.size(); ++i) {
      if (captures[i].open && watched[i].revents != 0) {
        read_some(captures[i]);
      }
    }
  }
  return true;
}

}  // namespace

std::expected<CommandOutput, std::string> run_hidden_command(
    ProcessSpec spec, std::optional<std::chrono::milliseconds> deadline) {
  spec.stdin_mode = StreamMode::null;
  spec.stdout_mode = StreamMode::pipe;
  spec.stderr_mode = StreamMode::pipe;
  const auto until = deadline ? std::optional(Clock::now() + *deadline) : std::nullopt;
  auto child = spawn_process(spec);
  if (!child) {
    return std::unexpected(child.error());
  }
  CommandOutput output;
  std::array<Capture, 2> captures{
      Capture{.fd = static_cast<int>((*child)->stdout_pipe()), .into = &output.stdout_bytes},
      Capture{.fd = static_cast<int>((*child)->stderr_pipe()), .into = &output.stderr_bytes}};
  if (!drain(captures, until)) {
    output.timed_out = true;
    (void)(*child)->kill_tree();
    drain(captures, Clock::now() + final_drain_limit);
  }
  auto status = (*child)->wait();
  if (!status) {
    return std::unexpected(status.error());
  }
  output.status = *status;
  return output;
}

}  // namespace vellumo::platform
