#pragma once
// The Win32 Child: a process handle, the job object holding the child's tree, and the
// parent's pipe ends. Methods may be called from one thread at a time, except that the pipe
// handles may be read, and kill_tree() called (it only ends the job), by other threads while
// the owner waits.
#include <windows.h>

#include "platform/process/process.h"
#include "platform/unique_handle_win32.h"

namespace vellumo::platform::win32 {

class Win32Child final : public Child {
 public:
  struct Handles {
    UniqueHandle process;
    UniqueHandle job;
    UniqueHandle stdin_pipe;
    UniqueHandle stdout_pipe;
    UniqueHandle stderr_pipe;
  };
  Win32Child(std::uint32_t pid, Handles handles) : pid_(pid), handles_(std::move(handles)) {}

  std::uint32_t pid() const override { return pid_; }
  std::expected<std::optional<ExitStatus>, std::string> try_wait() override { return wait_for(0); }
  std::expected<ExitStatus, std::string> wait() override;
  std::expected<void, std::string> kill() override;
  std::expected<void, std::string> kill_tree() override;
  NativeHandle stdin_pipe() const override { return native(handles_.stdin_pipe); }
  NativeHandle stdout_pipe() const override { return native(handles_.stdout_pipe); }
  NativeHandle stderr_pipe() const override { return native(handles_.stderr_pipe); }
  void close_stdin() override { handles_.stdin_pipe.reset(); }

  // Waits up to `timeout_ms` (INFINITE allowed) for the child to end; none while it runs.
  std::expected<std::optional<ExitStatus>, std::string> wait_for(DWORD timeout_ms);

 private:
  static NativeHandle native(const UniqueHandle& handle) {
    return handle ? reinterpret_cast<NativeHandle>(handle.get()) : NativeHandle{-1};
  }
  bool has_ended() const { return WaitForSingleObject(handles_.process.get(), 0) == WAIT_OBJECT_0; }

  const std::uint32_t pid_;
  Handles handles_;
};

}  // namespace vellumo::platform::win32
