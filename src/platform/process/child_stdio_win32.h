#pragma once
// The standard handles of a child about to start, made from a ProcessSpec's stream modes.
#include <expected>
#include <string>
#include <vector>

#include "platform/process/process.h"
#include "platform/unique_handle_win32.h"

namespace vellumo::platform::win32 {

struct ChildStdio {
  // What the child gets as stdin, stdout and stderr: inheritable handles owned by `child_ends`
  // (stdout and stderr may be one handle). Close them once the child has started.
  HANDLE input = nullptr;
  HANDLE output = nullptr;
  HANDLE error = nullptr;
  std::vector<UniqueHandle> child_ends;
  // The parent's ends of the StreamMode::pipe streams; empty for other modes. Not inheritable.
  UniqueHandle stdin_pipe;
  UniqueHandle stdout_pipe;
  UniqueHandle stderr_pipe;
};

// Opens the handles `spec` asks for: the NUL device, anonymous pipes, or files (created or
// truncated; one shared handle when stdout_file and stderr_file are the same file).
// The error names the stream and carries the system's reason.
std::expected<ChildStdio, std::string> open_child_stdio(const ProcessSpec& spec);

}  // namespace vellumo::platform::win32
