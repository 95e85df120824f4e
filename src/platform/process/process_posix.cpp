// Child processes on POSIX: posix_spawn from an argument vector (no shell), standard streams
// prepared in the parent, signal state reset, optionally a process group of its own.
//
// Handle hygiene: every descriptor this library opens is close-on-exec, and the child closes
// every other descriptor above its standard streams, so a child receives only its three
// standard streams and the descriptors named in ProcessSpec::inherit (their flag is cleared in
// the child alone, by a dup2 of the descriptor onto itself).
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include "platform/process/fd_posix.h"
#include "platform/process/find_on_path.h"
#include "platform/process/process.h"

extern char** environ;

namespace vellumo::platform {

namespace {

using posix::UniqueFd;
namespace fs = std::filesystem;

ExitStatus decode_wait_status(int raw) {
  if (WIFSIGNALED(raw)) {
    return ExitStatus{.code = 128 + WTERMSIG(raw), .signal = WTERMSIG(raw)};
  }
  return ExitStatus{.code = WEXITSTATUS(raw), .signal = std::nullopt};
}

class PosixChild final : public Child {
 public:
  PosixChild(pid_t pid, bool leads_group, std::array<UniqueFd, 3> pipes)
      : pid_(pid), leads_group_(leads_group), pipes_(std::move(pipes)) {}

  // Reaps an exited child; a running one is left alone (see the contract in process.h).
  ~PosixChild() override { (void)reap(WNOHANG); }

  std::uint32_t pid() const override { return static_cast<std::uint32_t>(pid_); }

  std::expected<std::optional<ExitStatus>, std::string> try_wait() override {
    return reap(WNOHANG);
  }

  std::expected<ExitStatus, std::string> wait() override {
    auto status = reap(0);
    if (!status) {
      return std::unexpected(status.error());
    }
    return **status;
  }

  std::expected<void, std::string> kill() override {
    // Once reaped, the pid may belong to another process: there is nothing left to end.
    if (status_ || ::kill(pid_, SIGKILL) == 0 || errno == ESRCH) {
      return {};
    }
    return std::unexpected(posix::errno_failure("Cannot kill process " + std::to_string(pid_)));
  }

  std::expected<void, std::string> kill_tree() override {
    if (!leads_group_) {
      return kill();
    }
    // The group outlives its reaped leader while descendants remain, and its id is not reused
    // by the kernel while the group exists.
    if (::killpg(pid_, SIGKILL) == 0 || errno == ESRCH) {
      return {};
    }
    return std::unexpected(
        posix::errno_failure("Cannot kill process group " + std::to_string(pid_)));
  }

  NativeHandle stdin_pipe() const override { return pipes_[0].get(); }
  NativeHandle stdout_pipe() const override { return pipes_[1].get(); }
  NativeHandle stderr_pipe() const override { return pipes_[2].get(); }
  void close_stdin() override { pipes_[0].reset(); }

 private:
  // waitpid with `options`, once: the status is recorded when the child has ended.
  std::expected<std::optional<ExitStatus>, std::string> reap(int options) {
    if (status_) {
      return status_;
    }
    int raw = 0;
    pid_t result = 0;
    do {
      result = ::waitpid(pid_, &raw, options);
    } while (result < 0 && errno == EINTR);
    if (result < 0) {
      return std::unexpected(
          posix::errno_failure("Cannot wait for process " + std::to_string(pid_)));
    }
    if (result == pid_) {
      status_ = decode_wait_status(raw);
    }
    return status_;
  }

  // Constant after construction.
  const pid_t pid_;
  const bool leads_group_;
  std::array<UniqueFd, 3> pipes_;  // parent ends of stdin, stdout, stderr pipes (or empty)
  std::optional<ExitStatus> status_;
};

// The descriptors of the child's standard streams, prepared in the parent.
struct StreamEnds {
  std::array<UniqueFd, 3> child_side;   // become fds 0, 1 and 2 of the child
  std::array<UniqueFd, 3> parent_side;  // the parent's pipe ends (empty unless a pipe)
};

// Moves a descriptor above 2, so that installing the child's standard streams in order can
// never overwrite one that is still to be installed.
std::expected<UniqueFd, std::string> above_standard_streams(UniqueFd fd) {
  if (fd.get() > 2) {
    return fd;
  }
  UniqueFd moved(::fcntl(fd.get(), F_DUPFD_CLOEXEC, 3));
  if (!moved.valid()) {
    return std::unexpected(posix::errno_failure("Cannot prepare the child's streams"));
  }
  return moved;
}

std::expected<UniqueFd, std::string> open_for_child(const fs::path& path, int flags) {
  UniqueFd fd(::open(path.c_str(), flags | O_CLOEXEC, 0600));
  if (!fd.valid()) {
    return std::unexpected(posix::errno_failure("Cannot open " + path.string()));
  }
  return above_standard_streams(std::move(fd));
}

// Prepares stream `index` (0 stdin, 1 stdout, 2 stderr) in `mode`; `append`: a file is
// appended to rather than truncated.
std::expected<void, std::string> prepare_stream(StreamEnds& ends, int index, StreamMode mode,
                                                const fs::path& file, bool append = false) {
  const bool is_input = index == 0;
  if (mode == StreamMode::pipe) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
      return std::unexpected(posix::errno_failure("Cannot create a pipe"));
    }
    UniqueFd read_end(fds[0]);
    UniqueFd write_end(fds[1]);
    auto child_end = above_standard_streams(std::move(is_input ? read_end : write_end));
    if (!child_end) {
      return std::unexpected(child_end.error());
    }
    ends.child_side[index] = std::move(*child_end);
    ends.parent_side[index] = std::move(is_input ? write_end : read_end);
    return {};
  }
  if (mode == StreamMode::file && is_input) {
    return std::unexpected(std::string("Standard input can only be the null device or a pipe"));
  }
  auto opened = mode == StreamMode::file
                    ? open_for_child(file, O_WRONLY | O_CREAT | (append ? O_APPEND : O_TRUNC))
                    : open_for_child("/dev/null", is_input ? O_RDONLY : O_WRONLY);
  if (!opened) {
    return std::unexpected(opened.error());
  }
  ends.child_side[index] = std::move(*opened);
  return {};
}

std::expected<StreamEnds, std::string> prepare_streams(const ProcessSpec& spec) {
  StreamEnds ends;
  auto done = prepare_stream(ends, 0, spec.stdin_mode, {});
  if (done) {
    done = prepare_stream(ends, 1, spec.stdout_mode, spec.stdout_file, spec.append_to_files);
  }
  const bool shared_file = spec.stdout_mode == StreamMode::file &&
                           spec.stderr_mode == StreamMode::file &&
                           spec.stdout_file == spec.stderr_file;
  if (done && shared_file) {
    // One open file for both streams: they share its offset instead of overwriting each other.
    ends.child_side[2].reset(::fcntl(ends.child_side[1].get(), F_DUPFD_CLOEXEC, 3));
    if (!ends.child_side[2].valid()) {
      done = std::unexpected(posix::errno_failure("Cannot open " + spec.stderr_file.string()));
    }
  } else if (done) {
    done = prepare_stream(ends, 2, spec.stderr_mode, spec.stderr_file, spec.append_to_files);
  }
  if (!done) {
    return std::unexpected(done.error());
  }
  return ends;
}

// An absolute program path: bare names are looked up on PATH (never in the current folder),
// relative paths are taken from this process's working folder.
std::expected<fs::path, std::string> resolve_program(const fs::path& program) {
  if (program.is_absolute()) {
    return program;
  }
  if (program == program.filename()) {
    if (auto found = find_on_path(program.string())) {
      return *found;
    }
    return std::unexpected("Cannot start " + program.string() + ": not found on PATH");
  }
  std::error_code ec;
  auto absolute = fs::absolute(program, ec);
  if (ec) {
    return std::unexpected("Cannot start " + program.string() + ": " + ec.message());
  }
  return absolute;
}

// This process's environment with `changes` applied, as "NAME=value" entries.
// Reads `environ`: no other thread may change the environment meanwhile (only tests do).
std::vector<std::string> child_environment(
    const std::map<std::string, std::optional<std::string>>& changes) {
  std::vector<std::string> entries;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    if (!changes.contains(std::string(text.substr(0, text.find('='))))) {
      entries.emplace_back(text);
    }
  }
  for (const auto& [name, value] : changes) {
    if (value) {
      entries.push_back(name + "=" + *value);
    }
  }
  return entries;
}

// A null-terminated array of pointers into `strings`, as exec expects.
std::vector<char*> c_strings(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  for (auto& text : strings) {
    pointers.push_back(text.data());
  }
  pointers.push_back(nullptr);
  return pointers;
}

// posix_spawn's file actions and attributes, released on every path.
class SpawnSetup {
 public:
  SpawnSetup() {
    ::posix_spawn_file_actions_init(&actions_);
    ::posix_spawnattr_init(&attributes_);
  }
  ~SpawnSetup() {
    ::posix_spawn_file_actions_destroy(&actions_);
    ::posix_spawnattr_destroy(&attributes_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  // Records the first failure of the calls that fill the setup (0 when all succeeded).
  int configure(const ProcessSpec& spec, const StreamEnds& ends) {
    for (int index = 0; index < 3; ++index) {
      note(::posix_spawn_file_actions_adddup2(&actions_, ends.child_side[index].get(), index));
    }
    std::vector<NativeHandle> kept = spec.inherit;
    if (spec.program_file) {
      kept.push_back(*spec.program_file);
    }
    for (NativeHandle handle : kept) {
      // A dup2 onto itself clears close-on-exec in the child only.
      const int fd = static_cast<int>(handle);
      note(::posix_spawn_file_actions_adddup2(&actions_, fd, fd));
    }
    close_others(kept);
    if (spec.working_dir) {
      note(::posix_spawn_file_actions_addchdir_np(&actions_, spec.working_dir->c_str()));
    }
    sigset_t no_signals;
    sigset_t all_signals;
    sigemptyset(&no_signals);
    sigfillset(&all_signals);
    note(::posix_spawnattr_setsigmask(&attributes_, &no_signals));
    note(::posix_spawnattr_setsigdefault(&attributes_, &all_signals));
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (spec.own_process_group) {
      flags |= POSIX_SPAWN_SETPGROUP;
      note(::posix_spawnattr_setpgroup(&attributes_, 0));
    }
    note(::posix_spawnattr_setflags(&attributes_, flags));
    return first_error_;
  }

  const posix_spawn_file_actions_t* actions() const { return &actions_; }
  const posix_spawnattr_t* attributes() const { return &attributes_; }

 private:
  // Descriptors opened outside this library (listening and connected sockets of the network
  // libraries among them) may lack close-on-exec; the child closes every descriptor above the
  // standard streams that it is not meant to inherit.
  void close_others(const std::vector<NativeHandle>& inherit) {
    int highest_kept = 2;
    for (NativeHandle handle : inherit) {
      highest_kept = std::max(highest_kept, static_cast<int>(handle));
    }
    for (int fd = 3; fd < highest_kept; ++fd) {
      if (std::find(inherit.begin(), inherit.end(), fd) == inherit.end()) {
        note(::posix_spawn_file_actions_addclose(&actions_, fd));
      }
    }
    note(::posix_spawn_file_actions_addclosefrom_np(&actions_, highest_kept + 1));
  }

  void note(int rc) {
    if (first_error_ == 0) {
      first_error_ = rc;
    }
  }

  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attributes_;
  int first_error_ = 0;
};

// What execve runs: the open program file itself, or the program found by its name.
std::expected<fs::path, std::string> executed_path(const ProcessSpec& spec) {
  if (spec.program_file) {
    return fs::path("/proc/self/fd") / std::to_string(*spec.program_file);
  }
  return resolve_program(spec.program);
}

}  // namespace

std::expected<std::unique_ptr<Child>, std::string> spawn_process(const ProcessSpec& spec) {
  auto program = executed_path(spec);
  if (!program) {
    return std::unexpected(program.error());
  }
  const std::string shown = spec.program_file ? spec.program.string() : program->string();
  const std::string failure = "Cannot start " + shown;
  auto ends = prepare_streams(spec);
  if (!ends) {
    return std::unexpected(failure + ": " + ends.error());
  }
  std::vector<std::string> arguments{shown};
  arguments.insert(arguments.end(), spec.args.begin(), spec.args.end());
  std::vector<std::string> environment = child_environment(spec.env);
  auto argv = c_strings(arguments);
  auto envp = c_strings(environment);

  SpawnSetup setup;
  int rc = setup.configure(spec, *ends);
  pid_t pid = 0;
  if (rc == 0) {
    rc = ::posix_spawn(&pid, program->c_str(), setup.actions(), setup.attributes(), argv.data(),
                       envp.data());
  }
  if (rc != 0) {
    const std::string where = spec.working_dir ? " in " + spec.working_dir->string() : "";
    return std::unexpected(failure + where + ": " + posix::error_text(rc));
  }
  return std::make_unique<PosixChild>(pid, spec.own_process_group, std::move(ends->parent_side));
}

}  // namespace vellumo::platform
