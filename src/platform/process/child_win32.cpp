#include "platform/process/child_win32.h"

#include "platform/system_error_win32.h"

namespace vellumo::platform::win32 {

namespace {
// The exit code after TerminateProcess / TerminateJobObject.
constexpr UINT killed_exit_code = 1;
}  // namespace

std::expected<std::optional<ExitStatus>, std::string> Win32Child::wait_for(DWORD timeout_ms) {
  switch (WaitForSingleObject(handles_.process.get(), timeout_ms)) {
    case WAIT_OBJECT_0:
      break;
    case WAIT_TIMEOUT:
      return std::nullopt;
    default:
      return std::unexpected(last_error_text("Cannot wait for process " + std::to_string(pid_)));
  }
  DWORD code = 0;
  if (!GetExitCodeProcess(handles_.process.get(), &code)) {
    return std::unexpected(
        last_error_text("Cannot read the exit code of process " + std::to_string(pid_)));
  }
  return ExitStatus{.code = static_cast<int>(code), .signal = std::nullopt};
}

std::expected<ExitStatus, std::string> Win32Child::wait() {
  auto status = wait_for(INFINITE);
  if (!status) {
    return std::unexpected(status.error());
  }
  return **status;
}

std::expected<void, std::string> Win32Child::kill() {
  // Terminating a process that has ended fails with "access denied": that is success here.
  if (!TerminateProcess(handles_.process.get(), killed_exit_code)) {
    const DWORD error = GetLastError();
    if (!has_ended()) {
      return std::unexpected("Cannot end process " + std::to_string(pid_) + ": " +
                             error_text(error));
    }
  }
  return {};
}

std::expected<void, std::string> Win32Child::kill_tree() {
  if (!TerminateJobObject(handles_.job.get(), killed_exit_code)) {
    return std::unexpected(last_error_text("Cannot end the processes of " + std::to_string(pid_)));
  }
  return {};
}

}  // namespace vellumo::platform::win32
