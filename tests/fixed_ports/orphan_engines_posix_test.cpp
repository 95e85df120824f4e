// The orphan cleanup against real processes: copies of the test engine left behind by a parent
// that has exited, some at the managed place and bound to an engine port, some not; and the
// cleanup a model load reports.
//
// The test process makes itself a child subreaper, so the orphans are adopted by it rather than
// by process 1: it can reap them, and the cleanup counts an adopting subreaper as a gone parent.
// The engines listen on ephemeral ports; only their command lines name the ports checked.
#include "engine/process/orphan_engines.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/process/engine_file_names.h"
#include "model_load_fixture.h"
#include "platform/process/process.h"
#include "support/eventually.h"
#include "support/file_text.h"
#include "support/temp_app_data.h"

namespace vellumo::engine {
namespace {

namespace fs = std::filesystem;
using vellumo::testing::eventually;

// Starts `program` with `args` from a shell that leaves it running: the shell exits at once
// (an orphan) or, with `parent_stays`, waits for it. Answers the engine's pid once it runs
// the program.
class EngineStarter {
 public:
  explicit EngineStarter(fs::path folder) : folder_(std::move(folder)) {}

  ~EngineStarter() {
    for (const std::uint32_t pid : engines_) {
      ::kill(static_cast<pid_t>(pid), SIGKILL);
      ::waitpid(static_cast<pid_t>(pid), nullptr, 0);  // adopted ones; others: their shell's
    }
    for (auto& shell : shells_) {
      (void)shell->wait();
    }
  }

  std::uint32_t start(const fs::path& program, std::vector<std::string> args,
                      bool parent_stays = false) {
    const fs::path pid_file = folder_ / ("pid-" + std::to_string(engines_.size()));
    std::string script = R"("$0" "$@" >/dev/null 2>&1 </dev/null & echo $! > "$VELLUMO_TEST_PID_FILE")";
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
    EXPECT_TRUE(eventually([&] {
      const auto text = vellumo::testing::read_text(pid_file);
      return text && !text->empty() && text->back() == '\n' && (pid = std::stoul(*text)) != 0;
    }));
    engines_.push_back(pid);
    // Until the exec the child is a copy of the shell.
    EXPECT_TRUE(eventually([&] {
      std::error_code ec;
      return fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec) ==
             fs::weakly_canonical(program);
    }));
    return pid;
  }

 private:
  fs::path folder_;
  std::vector<std::uint32_t> engines_;
  std::vector<std::unique_ptr<platform::Child>> shells_;
};

bool adopted_child_runs(std::uint32_t pid) {
  int status = 0;
  return ::waitpid(static_cast<pid_t>(pid), &status, WNOHANG) == 0;
}

// Waits (for liveness only) until the adopted child `pid` has ended by SIGKILL, and reaps it.
bool killed_and_reaped(std::uint32_t pid) {
  int status = 0;
  const bool ended = eventually([&] {
    return ::waitpid(static_cast<pid_t>(pid), &status, WNOHANG) == static_cast<pid_t>(pid);
  }, std::chrono::seconds(10));
  return ended && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

// A copy of the test engine as `folder`/`name`.
fs::path install(const fs::path& folder, std::string_view name = engine_file_names().server) {
  fs::create_directories(folder);
  const fs::path program = folder / name;
  fs::copy_file(VELLUMO_FAKE_ENGINE, program);
  return program;
}

// The command line of an engine on 127.0.0.1:`port`.
std::vector<std::string> loopback(std::string port) {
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

  fs::path managed_;
  std::optional<EngineStarter> starter_;
};

class OrphanEnginesTest : public OrphanFixture<vellumo::testing::TempAppDataTest> {
 protected:
  void SetUp() override {
    OrphanFixture::SetUp();
    outside_ = install(root() / "elsewhere");
  }

  fs::path outside_;
};

TEST_F(OrphanEnginesTest, StopsOnlyOrphanedManagedEnginesOnTheEnginePorts) {
  const std::uint32_t orphan = starter().start(managed_, loopback("11440"));
  const std::uint32_t last_port = starter().start(managed_, loopback("11455"));
  const std::uint32_t web_port = starter().start(managed_, loopback("8080"));
  const std::uint32_t past_range = starter().start(managed_, loopback("11456"));
  const std::uint32_t any_address =
      starter().start(managed_, {"--host", "0.0.0.0", "--port", "11441"});
  // "--port=11436" as the value of an alias: the real server would refuse it as a flag.
  const std::uint32_t equals_sign =
      starter().start(managed_, {"--host", "127.0.0.1", "-a", "--port=11436"});
  const std::uint32_t outside = starter().start(outside_, loopback("11442"));
  const std::uint32_t parent_alive = starter().start(managed_, loopback("11443"), true);

  auto stopped = reclaim_orphan_engines(root() / "no-moktal");

  ASSERT_TRUE(stopped) << stopped.error().text;
  std::ranges::sort(*stopped);
  EXPECT_EQ(*stopped, (std::vector{std::min(orphan, last_port), std::max(orphan, last_port)}));
  EXPECT_TRUE(killed_and_reaped(orphan));
  EXPECT_TRUE(killed_and_reaped(last_port));
  for (const std::uint32_t pid : {web_port, past_range, any_address, equals_sign, outside}) {
    EXPECT_TRUE(adopted_child_runs(pid)) << pid;
  }
  EXPECT_EQ(::kill(static_cast<pid_t>(parent_alive), 0), 0);
}

TEST_F(OrphanEnginesTest, StopsAnOrphanedStagedMoktalEngineAlsoOnItsOwnPort) {
  const fs::path staged = root() / "models";
  const fs::path moktal = install(staged / "moktal-all-2026" / "bin", "moktal-serve.exe");
  const fs::path unstaged = install(staged / "other" / "bin", "moktal-serve.exe");
  const std::vector<std::string> moktal_port{"--host", "127.0.0.1", "--port", "18124"};
  const std::uint32_t orphan = starter().start(moktal, moktal_port);
  const std::uint32_t outside = starter().start(unstaged, moktal_port);
  const std::uint32_t llama_on_moktal_port = starter().start(managed_, moktal_port);

  auto stopped = reclaim_orphan_engines(staged);

  ASSERT_TRUE(stopped) << stopped.error().text;
  EXPECT_EQ(*stopped, std::vector{orphan});
  EXPECT_TRUE(killed_and_reaped(orphan));
  EXPECT_TRUE(adopted_child_runs(outside));
  EXPECT_TRUE(adopted_child_runs(llama_on_moktal_port));
}

TEST_F(OrphanEnginesTest, NothingToStopGivesAnEmptyList) {
  EXPECT_EQ(reclaim_orphan_engines(root() / "no-moktal"),
            OrphanCleanup(std::vector<std::uint32_t>{}));
}

using LoadOrphanCleanupTest = OrphanFixture<ModelLoadTest>;

TEST_F(LoadOrphanCleanupTest, TheLoadsCleanupEntryListsTheReclaimedOrphans) {
  const std::uint32_t first = starter().start(managed_, loopback("11440"));
  const std::uint32_t second = starter().start(managed_, loopback("11441"));

  const auto loaded = load(request());

  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_TRUE(killed_and_reaped(first));
  EXPECT_TRUE(killed_and_reaped(second));
  const auto cleanup = logged("engine_cleanup");
  ASSERT_EQ(cleanup.size(), 1u);
  const auto listed = [&](std::uint32_t a, std::uint32_t b) {
    const auto list =
        "reclaimed orphan PIDs: [" + std::to_string(a) + ", " + std::to_string(b) + "]";
    return cleanup[0].find(list) != std::string::npos;
  };
  EXPECT_TRUE(listed(first, second) || listed(second, first)) << cleanup[0];
}

}  // namespace
}  // namespace vellumo::engine
