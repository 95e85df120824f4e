#pragma once
// Child processes: started from an argument vector without a shell, hidden (no console window),
// in a process group (POSIX) or job object (Windows) of their own so that a whole tree can be
// stopped, with every handle close-on-exec except those named in `inherit`.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vellumo::platform {

// Where a standard stream of the child goes.
enum class StreamMode { null, pipe, file };

// An OS handle passed to a child (a file descriptor on POSIX, a HANDLE value on Windows).
using NativeHandle = std::intptr_t;

struct ProcessSpec {
  std::filesystem::path program;  // absolute, or a bare name looked up on PATH
  std::vector<std::string> args;  // without the program itself
  // Environment changes over the parent's environment: a value sets, none removes.
  std::map<std::string, std::optional<std::string>> env;
  std::optional<std::filesystem::path> working_dir;
  StreamMode stdin_mode = StreamMode::null;  // null or pipe
  StreamMode stdout_mode = StreamMode::null;
  StreamMode stderr_mode = StreamMode::null;
  std::filesystem::path stdout_file;  // with StreamMode::file (truncated on start)
  std::filesystem::path stderr_file;  // with StreamMode::file; when equal to stdout_file
                                      // both streams share one open file
  // The output files are appended to (created when missing) instead of truncated.
  bool append_to_files = false;
  // Handles the child keeps open for as long as it lives. POSIX: inherited through exec.
  // Windows: copied into the child before it runs, not inheritable there, so that processes the
  // child starts (its console host, say) do not keep them.
  std::vector<NativeHandle> inherit;
  // When set, the program is the file already open behind this handle (read access), so the
  // child runs exactly the file the caller opened (and, say, hashed) even when its path has been
  // replaced meanwhile. POSIX: the descriptor is inherited and executed itself (through
  // /proc/self/fd, which also lets a script's interpreter read it); `program` is only the
  // child's argv[0]. Windows: `program` is started by path while the caller holds the file open
  // without write or delete sharing (platform::ReadOnlyFile), which keeps it unchanged.
  std::optional<NativeHandle> program_file;
  // POSIX: the child leads a process group of its own, which kill_tree ends. False keeps it in
  // this process's group, so that a kill_tree aimed at this process reaches it too (a child
  // started this way is ended alone by kill_tree). Windows: ignored, since job objects nest.
  bool own_process_group = true;
};

// How a child ended.
struct ExitStatus {
  int code = 0;               // exit code (POSIX: 128 + signal when killed by a signal)
  std::optional<int> signal;  // POSIX only: the signal that ended it
};

// "exit code: N" (hexadecimal with "0x" when the code's highest bit is set, as for Windows
// status codes), or "signal: N" on POSIX when a signal ended the child.
std::string describe_exit(const ExitStatus& status);

// A started child. Destroying a Child does not stop it; it reaps it if it has exited. A child
// still running then outlives the object and nothing reaps it any more (POSIX: it stays a
// zombie of this process once it ends), so stop and wait for a child before dropping it.
// Methods may be called from one thread at a time.
class Child {
 public:
  virtual ~Child() = default;
  virtual std::uint32_t pid() const = 0;
  // Non-blocking: the exit status when the child has ended, none while it runs.
  virtual std::expected<std::optional<ExitStatus>, std::string> try_wait() = 0;
  // Blocks until the child has ended.
  virtual std::expected<ExitStatus, std::string> wait() = 0;
  // Ends the child alone (POSIX SIGKILL; Windows TerminateProcess with exit code 1).
  // A child that has already ended counts as success.
  virtual std::expected<void, std::string> kill() = 0;
  // Ends the child and every process it started (its process group / job object), also
  // after the child itself has ended and been reaped while its descendants live on.
  virtual std::expected<void, std::string> kill_tree() = 0;
  // Pipe ends for StreamMode::pipe streams; -1 when that stream is not a pipe.
  virtual NativeHandle stdin_pipe() const = 0;
  virtual NativeHandle stdout_pipe() const = 0;
  virtual NativeHandle stderr_pipe() const = 0;
  virtual void close_stdin() = 0;
};

// Starts a child. The error text carries the operating system's reason.
std::expected<std::unique_ptr<Child>, std::string> spawn_process(const ProcessSpec& spec);

// Output of a command run to completion.
struct CommandOutput {
  ExitStatus status;
  std::string stdout_bytes;
  std::string stderr_bytes;
  bool timed_out = false;  // the deadline passed and the child tree was killed
  // The two streams together reached the output limit: the child tree was killed and nothing
  // more was read.
  bool output_limited = false;
};

// The step at which a hidden command gave no output.
enum class CommandStep {
  start,  // the child could not be started
  read,   // reading its output failed
  wait,   // asking for its exit failed
};

// Why run_hidden_command gave no output: the step and the operating system's reason. After a
// failed read or wait the child's whole tree was killed and the child reaped where it could be.
struct CommandFailure {
  CommandStep step;
  std::string text;
};

// Runs a hidden command, capturing stdout and stderr without pipe deadlock (both are drained
// while the child runs). The spec's stream modes are replaced: stdin is the null device, stdout
// and stderr are pipes. When `deadline` passes, the child's whole tree is killed and the
// output read so far is returned with timed_out set. Without a deadline it waits until the
// child has exited and both streams have ended. With `output_limit`, at most that many bytes of
// the two streams together are read: when they are reached the child's whole tree is killed
// and the output is returned with output_limited set. Blocking; any thread.
std::expected<CommandOutput, CommandFailure> run_hidden_command(
    ProcessSpec spec, std::optional<std::chrono::milliseconds> deadline = std::nullopt,
    std::optional<std::size_t> output_limit = std::nullopt);

namespace testing {
// Makes the next run_hidden_command fail at `step` (read or wait; once), after the child was
// started. Not thread-safe: tests only.
void fail_next_hidden_command_at(CommandStep step);
}  // namespace testing

}  // namespace vellumo::platform
