/*
 * Runs the application as a child process, polls for its end and kills its whole process tree when
 * the object is destroyed. The exit status is kept once seen, so a repeated wait returns at once
 * and the destructor does not wait for a child already collected.
 */
#include "e2e/support/running_vellumo.h"

#include <signal.h>

#include <stdexcept>
#include <thread>
#include <utility>

namespace vellumo::testing {

namespace {
constexpr auto poll_interval = std::chrono::milliseconds{200};
}  // namespace

RunningVellumo::RunningVellumo(const std::filesystem::path& output_file,
                               std::map<std::string, std::optional<std::string>> extra_env) {
  platform::ProcessSpec spec{.program = VELLUMO_BINARY};
  spec.env = std::move(extra_env);
  // insert keeps an entry that is already in the map, so a display variable the caller set in
  // extra_env wins over its removal here.
  spec.env.insert({{"DISPLAY", std::nullopt},
                   {"WAYLAND_DISPLAY", std::nullopt},
                   {"QT_QPA_PLATFORM", std::nullopt}});
  spec.stdout_mode = platform::StreamMode::file;
  spec.stderr_mode = platform::StreamMode::file;
  spec.stdout_file = output_file;
  spec.stderr_file = output_file;
  auto child = platform::spawn_process(spec);
  if (!child) throw std::runtime_error("Cannot start vellumo: " + child.error());
  child_ = std::move(*child);
}

RunningVellumo::~RunningVellumo() {
  (void)child_->kill_tree();
  if (!exit_status_) (void)child_->wait();
}

void RunningVellumo::send_signal(int signal_number) {
  ::kill(static_cast<pid_t>(child_->pid()), signal_number);
}

std::optional<platform::ExitStatus> RunningVellumo::wait_for_exit(
    std::chrono::steady_clock::duration deadline) {
  const auto until = std::chrono::steady_clock::now() + deadline;
  while (!exit_status_) {
    auto status = child_->try_wait();
    if (!status) throw std::runtime_error(status.error());
    exit_status_ = *status;
    // The deadline is tested after the poll, so even a deadline of zero looks at the child once.
    if (exit_status_ || std::chrono::steady_clock::now() >= until) break;
    std::this_thread::sleep_for(poll_interval);
  }
  return exit_status_;
}

}  // namespace vellumo::testing
