// The orphan cleanup against real processes: copies of the test engine left behind by a parent
// that has exited, some at the managed place and bound to an engine port, some not; and the
// cleanup a model load reports.
//
// The test process makes itself a child subreaper, so the orphans are adopted by it rather than
// by process 1: it can reap them, and the cleanup counts an adopting subreaper as a gone parent.
// The engines listen on ephemeral ports; only their command lines name the ports checked.
#include "engine/process/orphan_engines.h"

#include <signal.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "model_load_fixture.h"
#include "orphan_fixture_posix.h"
#include "support/temp_app_data.h"

namespace vellumo::engine {
namespace {

namespace fs = std::filesystem;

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
