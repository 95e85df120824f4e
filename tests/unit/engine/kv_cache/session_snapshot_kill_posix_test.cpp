// A process saving session snapshots is killed with SIGKILL at random moments, over and over;
// afterwards every snapshot file is either accepted and restores, or a leftover of an
// unfinished save that the prune's stray-file phase removes once it is a day old. The saver is
// this test program itself, started again in the saver's role.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>

#include "engine/kv_cache/session_snapshot_save.h"
#include "engine/kv_cache/session_snapshot_store.h"
#include "engine/kv_cache/slot_cache_save.h"
#include "platform/files/known_folders.h"
#include "platform/process/process.h"
#include "support/test_state.h"
#include "unit/engine/engine_host_fixture.h"

namespace vellumo::engine {
namespace {

using testing::key_named;

namespace fs = std::filesystem;

constexpr char kSaverPort[] = "VELLUMO_TEST_SNAPSHOT_SAVER_PORT";
// A file the saver creates once its first save has finished, so that a kill is timed from
// there and not from a start-up that a loaded machine can stretch past every delay.
constexpr char kSaverStarted[] = "VELLUMO_TEST_SNAPSHOT_SAVER_STARTED";
constexpr int kSaves = 100;

// The saver's role: 100 snapshots of a few conversations against the engine on the given port.
TEST(SessionSnapshotSaverRole, SavesSnapshots) {
  const auto port = platform::env_value(kSaverPort);
  if (!port) {
    GTEST_SKIP() << "runs only as the saver of the kill test";
  }
  core::AsyncRuntime runtime(1, 1);
  core::RuntimeStateInit init;
  init.http = HttpClient::create(runtime.executor()).value();
  init.blocking = runtime.blocking_executor();
  init.disk_free_bytes = vellumo::testing::pretended_disk();
  auto state =
      std::make_shared<core::RuntimeState>(vellumo::testing::with_request_queue(std::move(init)));
  runtime.start();
  const auto config = session_cache_config(state->disk_free_bytes).value();
  for (int i = 0; i < kSaves; ++i) {
    (void)boost::asio::co_spawn(
        runtime.executor(),
        save_session_snapshot(*state, key_named("abc"[i % 3]),
                              static_cast<std::uint16_t>(std::stoi(*port)), config),
        boost::asio::use_future)
        .get();
    if (i == 0) {
      if (const auto started = platform::env_value(kSaverStarted)) {
        std::ofstream(fs::path(*started)) << "saved\n";
      }
    }
  }
  runtime.stop();
}

class SessionSnapshotKillTest : public testing::EngineHostFixture {
 protected:
  // Starts the saver and kills it `delay` after its first save finished (or after it ended);
  // waits for it to end either way.
  void run_saver_until(std::chrono::milliseconds delay) {
    const fs::path started = root() / "saver-started";
    fs::remove(started);
    platform::ProcessSpec spec;
    spec.program = fs::read_symlink("/proc/self/exe");
    spec.args = {"--gtest_filter=SessionSnapshotSaverRole.SavesSnapshots"};
    spec.env = {{kSaverPort, std::to_string(engine_->port())}, {kSaverStarted, started.string()}};
    auto saver = platform::spawn_process(spec);
    ASSERT_TRUE(saver) << saver.error();
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!fs::exists(started) && std::chrono::steady_clock::now() < until) {
      const auto ended = (*saver)->try_wait();
      if (!ended || *ended) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::this_thread::sleep_for(delay);
    ASSERT_TRUE((*saver)->kill());
    ASSERT_TRUE((*saver)->wait());
  }
};

TEST_F(SessionSnapshotKillTest, EverySnapshotLeftIsWholeOrRemovedAsAStrayFile) {
  start_engine();
  fill_slot(300);
  std::mt19937 random(20261227);
  for (int round = 0; round < 12; ++round) {
    run_saver_until(std::chrono::milliseconds(std::uniform_int_distribution<>(0, 300)(random)));
  }
  const SessionCacheConfig config = session_cache_config(state_->disk_free_bytes).value();

  const auto records = collect_snapshot_files(config);
  EXPECT_FALSE(records.empty()) << "some saves finished between the kills";
  for (const SnapshotRecord& record : records) {
    EXPECT_EQ(run(llama_slot_action("restore", record.file_name, *state_->http, engine_->port())),
              Result<std::uint64_t>(record.tokens))
        << record.file_name;
  }
  // Every other file is a leftover of an unfinished save: a day later the prune removes it.
  const auto a_day_ago = fs::file_time_type::clock::now() - std::chrono::hours(25);
  for (const auto& entry : fs::directory_iterator(slots_)) {
    fs::last_write_time(entry.path(), a_day_ago);
  }
  ASSERT_TRUE(prune_session_snapshots(config, std::nullopt));
  std::size_t left = 0;
  for (const auto& entry : fs::directory_iterator(slots_)) {
    const std::string name = entry.path().filename().string();
    if (name == "seed.bin") {
      continue;
    }
    ++left;
    const bool listed = std::any_of(records.begin(), records.end(), [&](const SnapshotRecord& r) {
      return name == r.file_name || name == r.file_name + ".meta.json";
    });
    EXPECT_TRUE(listed) << name << " is neither a listed snapshot nor removed";
  }
  EXPECT_EQ(left, 2 * records.size());
}

}  // namespace
}  // namespace vellumo::engine
