#pragma once
// Orphaned engines for the tests of their cleanup (POSIX): programs left running by a shell that
// has exited, adopted by the test process as a child subreaper, so that it can reap them and
// the cleanup counts the adopting subreaper as a gone parent. Only suites holding the fixed-port
// lock may use it.
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/process/engine_file_names.h"
#include "platform/process/process.h"
#include "support/eventually.h"
#include "support/file_text.h"

namespace vellumo::engine {

// Starts `program` with `args` from a shell that leaves it running: the shell exits at once
// (an orphan) or, with `parent_stays`, waits for it. Answers the engine's pid once it runs
// the program.
class EngineStarter {
 public:
  explicit EngineStarter(std::filesystem::path folder) : folder_(std::move(folder)) {}

  ~EngineStarter() {
    for (const std::uint32_t pid : engines_) {
      ::kill(static_cast<pid_t>(pid), SIGKILL);
      ::waitpid(static_cast<pid_t>(pid), nullptr, 0);  // adopted ones; others: their shell's
    }
    for (auto& shell : shells_) {
      (void)shell->wait();
    }
  }

  std::uint32_t start(const std::filesystem::path& program, std::vector<std::string> args,
                      bool parent_stays = false) {
    const std::filesystem::path pid_file = folder_ / ("pid-" + std::to_string(engines_.size()));
    std::string script =
        R"("$0" "$@" >/dev/null 2>&1 </dev/null & echo $! > "$VELLUMO_TEST_PID_FILE")";
    if (parent_stays) {
      script.append("; wait");
    }
    platform::ProcessSpec spec{.program = "/bin/sh",
                               .args = {"-c", script, program.string()},
                               .env = {{"VELLUMO_TEST_PID_FILE", pid_file.string()},
                                       {"FAKE_LLAMA_SERVER_LISTEN_PORT", "0"}}};
    spec.args.insert(spec.args.end(), args.begin(), args.end());
    auto shell = platform::spawn_process(spec);
    EXPECT_TRUE(shell) << shell.error();
    if (!parent_stays) {
      (void)(*shell)->wait();
    } else {
      shells_.push_back(std::move(*shell));
    }
    std::uint32_t pid = 0;
    EXPECT_TRUE(vellumo::testing::eventually([&] {
      const auto text = vellumo::testing::read_text(pid_file);
      return text && !text->empty() && text->back() == '\n' && (pid = std::stoul(*text)) != 0;
    }));
    engines_.push_back(pid);
    // Until the exec the child is a copy of the shell.
    EXPECT_TRUE(vellumo::testing::eventually([&] {
      std::error_code ec;
      return std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec) ==
             std::filesystem::weakly_canonical(program);
    }));
    return pid;
  }

 private:
  std::filesystem::path folder_;
  std::vector<std::uint32_t> engines_;
  std::vector<std::unique_ptr<platform::Child>> shells_;
};

inline bool adopted_child_runs(std::uint32_t pid) {
  int status = 0;
  return ::waitpid(static_cast<pid_t>(pid), &status, WNOHANG) == 0;
}

// Waits (for liveness only) until the adopted child `pid` has ended by SIGKILL, and reaps it.
inline bool killed_and_reaped(std::uint32_t pid) {
  int status = 0;
  const bool ended = vellumo::testing::eventually(
      [&] {
        return ::waitpid(static_cast<pid_t>(pid), &status, WNOHANG) == static_cast<pid_t>(pid);
      },
      std::chrono::seconds(10));
  return ended && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

// A copy of the test engine as `folder`/`name`.
inline std::filesystem::path install(const std::filesystem::path& folder,
                                     std::string_view name = engine_file_names().server) {
  std::filesystem::create_directories(folder);
  const std::filesystem::path program = folder / name;
  std::filesystem::copy_file(VELLUMO_FAKE_ENGINE, program);
  return program;
}

// The command line of an engine on 127.0.0.1:`port`.
inline std::vector<std::string> loopback(std::string port) {
  return {"--host", "127.0.0.1", "--port", std::move(port)};
}

// A fixture whose test process adopts the orphans it makes (a child subreaper) and starts
// them with its starter.
template <class Base>
class OrphanFixture : public Base {
 protected:
  void SetUp() override {
    Base::SetUp();
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    managed_ = install(this->local_app_data() / "Vellumo" / "runtime");
  }

  void TearDown() override {
    starter_.reset();
    ::prctl(PR_SET_CHILD_SUBREAPER, 0);
    Base::TearDown();
  }

  EngineStarter& starter() {
    if (!starter_) starter_.emplace(this->root());
    return *starter_;
  }

  std::filesystem::path managed_;
  std::optional<EngineStarter> starter_;
};

}  // namespace vellumo::engine
