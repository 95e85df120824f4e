#include "platform/process/process.h"

#include <windows.h>

#include <algorithm>
#include <memory>

#include "platform/process/child_stdio_win32.h"
#include "platform/process/child_win32.h"
#include "platform/process/command_line_win32.h"
#include "platform/process/environment_block_win32.h"
#include "platform/process/find_on_path.h"
#include "platform/process/process_start_win32.h"
#include "platform/system_error_win32.h"
#include "platform/wide_text_win32.h"

namespace vellumo::platform {

namespace win32 {
namespace {

std::expected<std::filesystem::path, std::string> resolve_program(
    const std::filesystem::path& program) {
  if (program.is_absolute()) {
    return program;
  }
  if (auto found = find_on_path(path_to_utf8(program))) {
    return *found;
  }
  return std::unexpected("Cannot find " + path_to_utf8(program) + " on PATH");
}

// The handles the child inherits: its standard handles, each once (the handle list refuses
// duplicates).
std::vector<HANDLE> inherited_handles(const ChildStdio& stdio) {
  std::vector<HANDLE> handles{stdio.input, stdio.output, stdio.error};
  std::sort(handles.begin(), handles.end());
  handles.erase(std::unique(handles.begin(), handles.end()), handles.end());
  return handles;
}

// Gives the child `process` a copy of each of `kept`, not inheritable there: the child holds
// them for as long as it lives, and nothing it starts (a console host, say) gets them.
std::expected<void, std::string> duplicate_into(HANDLE process,
                                                const std::vector<NativeHandle>& kept) {
  for (const NativeHandle native : kept) {
    HANDLE copy = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), reinterpret_cast<HANDLE>(native), process, &copy, 0,
                         FALSE, DUPLICATE_SAME_ACCESS)) {
      return std::unexpected(last_error_text("Cannot pass handle " + std::to_string(native)));
    }
  }
  return {};
}

// A PROC_THREAD_ATTRIBUTE_LIST limiting inheritance to `handles`, which must outlive it.
class HandleListAttribute {
 public:
  static std::expected<std::unique_ptr<HandleListAttribute>, std::string> create(
      std::vector<HANDLE>& handles) {
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    auto attribute = std::unique_ptr<HandleListAttribute>(new HandleListAttribute(size));
    if (!InitializeProcThreadAttributeList(attribute->list(), 1, 0, &size)) {
      return std::unexpected(last_error_text("Cannot prepare the inherited handles"));
    }
    attribute->initialized_ = true;
    if (!UpdateProcThreadAttribute(attribute->list(), 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST,
                                   handles.data(), handles.size() * sizeof(HANDLE), nullptr,
                                   nullptr)) {
      return std::unexpected(last_error_text("Cannot list the inherited handles"));
    }
    return attribute;
  }
  HandleListAttribute(const HandleListAttribute&) = delete;
  HandleListAttribute& operator=(const HandleListAttribute&) = delete;
  ~HandleListAttribute() {
    if (initialized_) {
      DeleteProcThreadAttributeList(list());
    }
  }
  LPPROC_THREAD_ATTRIBUTE_LIST list() {
    return reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.get());
  }

 private:
  explicit HandleListAttribute(SIZE_T size) : storage_(std::make_unique<std::byte[]>(size)) {}
  std::unique_ptr<std::byte[]> storage_;
  bool initialized_ = false;
};

// Starts the child suspended, gives it the handles it keeps and puts it in a job of its own
// before it runs (so every process it starts lands in the job too), then lets it run. The child
// takes the parent's pipe ends.
std::expected<std::unique_ptr<Win32Child>, std::string> create_in_job(
    const std::filesystem::path& program, const ProcessSpec& spec, ChildStdio& stdio) {
  auto handles = inherited_handles(stdio);
  auto attribute = HandleListAttribute::create(handles);
  if (!attribute) {
    return std::unexpected(attribute.error());
  }
  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = stdio.input;
  startup.StartupInfo.hStdOutput = stdio.output;
  startup.StartupInfo.hStdError = stdio.error;
  startup.lpAttributeList = (*attribute)->list();

  std::wstring command_line = to_wide(build_command_line(path_to_utf8(program), spec.args));
  std::wstring environment = environment_block(spec.env);
  const DWORD flags = CREATE_SUSPENDED | CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT |
                      EXTENDED_STARTUPINFO_PRESENT;
  const wchar_t* working_dir = spec.working_dir ? spec.working_dir->c_str() : nullptr;
  PROCESS_INFORMATION info{};
  if (!CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, TRUE, flags,
                      environment.data(), working_dir, &startup.StartupInfo, &info)) {
    return std::unexpected(last_error_text("Cannot start " + path_to_utf8(program)));
  }
  Win32Child::Handles owned{.process = UniqueHandle(info.hProcess),
                            .job = UniqueHandle(CreateJobObjectW(nullptr, nullptr)),
                            .stdin_pipe = std::move(stdio.stdin_pipe),
                            .stdout_pipe = std::move(stdio.stdout_pipe),
                            .stderr_pipe = std::move(stdio.stderr_pipe)};
  const UniqueHandle thread(info.hThread);
  if (auto passed = duplicate_into(info.hProcess, spec.inherit); !passed) {
    TerminateProcess(info.hProcess, 1);
    return std::unexpected(passed.error());
  }
  const bool running = owned.job && AssignProcessToJobObject(owned.job.get(), info.hProcess) &&
                       ResumeThread(info.hThread) != static_cast<DWORD>(-1);
  if (!running) {
    const std::string reason = last_error_text("Cannot run " + path_to_utf8(program) + " in a job");
    TerminateProcess(info.hProcess, 1);
    return std::unexpected(reason);
  }
  return std::make_unique<Win32Child>(info.dwProcessId, std::move(owned));
}

}  // namespace

std::expected<std::unique_ptr<Win32Child>, std::string> start_child(const ProcessSpec& spec) {
  auto program = resolve_program(spec.program);
  if (!program) {
    return std::unexpected(program.error());
  }
  auto stdio = open_child_stdio(spec);
  if (!stdio) {
    return std::unexpected("Cannot start " + path_to_utf8(*program) + ": " + stdio.error());
  }
  return create_in_job(*program, spec, *stdio);
}

}  // namespace win32

std::expected<std::unique_ptr<Child>, std::string> spawn_process(const ProcessSpec& spec) {
  auto child = win32::start_child(spec);
  if (!child) {
    return std::unexpected(child.error());
  }
  return std::unique_ptr<Child>(std::move(*child));
}

}  // namespace vellumo::platform
