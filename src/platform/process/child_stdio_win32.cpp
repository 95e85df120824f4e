#include "platform/process/child_stdio_win32.h"

#include "platform/system_error_win32.h"
#include "platform/wide_text_win32.h"

namespace vellumo::platform::win32 {

namespace {

// Large enough that a chatty child rarely waits for its reader.
constexpr DWORD pipe_buffer_bytes = 64 * 1024;

enum class Direction { to_child, from_child };

HANDLE keep_child_end(ChildStdio& stdio, HANDLE handle) {
  stdio.child_ends.emplace_back(handle);
  return handle;
}

std::expected<HANDLE, std::string> open_null(ChildStdio& stdio) {
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  const HANDLE nul =
      CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  &inheritable, OPEN_EXISTING, 0, nullptr);
  if (nul == INVALID_HANDLE_VALUE) {
    return std::unexpected(last_error_text("Cannot open NUL"));
  }
  return keep_child_end(stdio, nul);
}

// An anonymous pipe whose child end alone is inheritable; the parent keeps the other end.
std::expected<HANDLE, std::string> open_pipe(ChildStdio& stdio, Direction direction,
                                             UniqueHandle& parent_end) {
  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
  if (!CreatePipe(&read_end, &write_end, nullptr, pipe_buffer_bytes)) {
    return std::unexpected(last_error_text("Cannot create a pipe"));
  }
  const bool to_child = direction == Direction::to_child;
  parent_end.reset(to_child ? write_end : read_end);
  const HANDLE child_end = keep_child_end(stdio, to_child ? read_end : write_end);
  if (!SetHandleInformation(child_end, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT)) {
    return std::unexpected(last_error_text("Cannot pass a pipe"));
  }
  return child_end;
}

// `append`: every write goes to the file's end (created when missing), else it is truncated.
std::expected<HANDLE, std::string> open_output_file(ChildStdio& stdio,
                                                    const std::filesystem::path& path,
                                                    bool append) {
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  const DWORD access = append ? (FILE_APPEND_DATA | SYNCHRONIZE) : GENERIC_WRITE;
  const HANDLE file = CreateFileW(
      path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inheritable,
      append ? OPEN_ALWAYS : CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    return std::unexpected(last_error_text("Cannot open " + path_to_utf8(path)));
  }
  return keep_child_end(stdio, file);
}

bool same_file(const std::filesystem::path& a, const std::filesystem::path& b) {
  return a.lexically_normal() == b.lexically_normal();
}

}  // namespace

std::expected<ChildStdio, std::string> open_child_stdio(const ProcessSpec& spec) {
  ChildStdio stdio;
  std::expected<HANDLE, std::string> nul = nullptr;
  const auto null_device = [&]() -> std::expected<HANDLE, std::string> {
    if (nul && *nul == nullptr) {
      nul = open_null(stdio);
    }
    return nul;
  };

  auto input = spec.stdin_mode == StreamMode::pipe
                   ? open_pipe(stdio, Direction::to_child, stdio.stdin_pipe)
                   : null_device();
  if (!input) {
    return std::unexpected("stdin: " + input.error());
  }
  const auto output_for = [&](StreamMode mode, const std::filesystem::path& file,
                              UniqueHandle& pipe) {
    switch (mode) {
      case StreamMode::pipe:
        return open_pipe(stdio, Direction::from_child, pipe);
      case StreamMode::file:
        return open_output_file(stdio, file, spec.append_to_files);
      case StreamMode::null:
        break;
    }
    return null_device();
  };
  auto output = output_for(spec.stdout_mode, spec.stdout_file, stdio.stdout_pipe);
  if (!output) {
    return std::unexpected("stdout: " + output.error());
  }
  const bool shares_stdout_file = spec.stdout_mode == StreamMode::file &&
                                  spec.stderr_mode == StreamMode::file &&
                                  same_file(spec.stdout_file, spec.stderr_file);
  auto error = shares_stdout_file
                   ? output
                   : output_for(spec.stderr_mode, spec.stderr_file, stdio.stderr_pipe);
  if (!error) {
    return std::unexpected("stderr: " + error.error());
  }
  stdio.input = *input;
  stdio.output = *output;
  stdio.error = *error;
  return stdio;
}

}  // namespace vellumo::platform::win32
