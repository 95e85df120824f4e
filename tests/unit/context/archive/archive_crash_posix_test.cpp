// The context stores under SIGKILL: a writer that archives and commits in a loop is killed at
// random moments; afterwards every stored file parses, every turn it reported committed is on
// disk, and the next write clears what the crashed writes left.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <filesystem>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "context/recall/disk_recall_file.h"
#include "context/recall/disk_recall_key.h"
#include "support/file_text.h"
#include "support/temp_app_data.h"
#include "unit/context/helpers/archive_commit_loop_turn.h"

namespace vellumo::context {
namespace {

namespace fs = std::filesystem;

// What a writer printed, and whether it ended by the kill or by succeeding.
struct RunResult {
  std::string printed;
  bool ok = false;
};

// When to kill a writer: after it reported `commits` turns, `delay` later. No kill: it runs to
// its end.
struct Kill {
  int commits = 0;
  std::chrono::microseconds delay{0};
};

// Reads from `fd` into `printed` until it holds `lines` line feeds or the writer closed it.
void read_lines(int fd, std::string& printed, int lines) {
  char buffer[4096];
  ssize_t got = 0;
  while (std::count(printed.begin(), printed.end(), '\n') < lines &&
         (got = ::read(fd, buffer, sizeof buffer)) > 0) {
    printed.append(buffer, static_cast<std::size_t>(got));
  }
}

RunResult run_writer(const fs::path& folder, int run, int iterations, std::optional<Kill> kill) {
  int out[2];
  if (::pipe(out) != 0) {
    return {};
  }
  const std::string run_text = std::to_string(run);
  const std::string iterations_text = std::to_string(iterations);
  const pid_t child = ::fork();
  if (child == 0) {
    ::dup2(out[1], 1);
    ::close(out[0]);
    ::close(out[1]);
    ::execl(VELLUMO_ARCHIVE_COMMIT_LOOP, VELLUMO_ARCHIVE_COMMIT_LOOP, folder.c_str(),
            run_text.c_str(), iterations_text.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(out[1]);
  RunResult result;
  if (kill) {
    read_lines(out[0], result.printed, kill->commits);
    std::this_thread::sleep_for(kill->delay);
    ::kill(child, SIGKILL);
  }
  read_lines(out[0], result.printed, INT_MAX);
  ::close(out[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  result.ok = (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) ||
              (WIFEXITED(status) && WEXITSTATUS(status) == 0);
  return result;
}

// The digests of the turns a writer's output reports as committed.
void collect_committed(const std::string& printed, std::set<std::string>& digests) {
  std::istringstream lines(printed);
  int run = 0;
  int turn = 0;
  while (lines >> run >> turn) {
    nlohmann::json messages = nlohmann::json::array();
    for (const auto& pair : loop_turn(run, turn, 0)) {
      messages.push_back(pair.message);
    }
    digests.insert(turn_digest(messages));
  }
}

std::size_t leftover_temp_files(const fs::path& folder) {
  std::size_t count = 0;
  for (const auto& entry : fs::directory_iterator(folder)) {
    count += entry.path().extension() == ".tmp" ? 1 : 0;
  }
  return count;
}

class ArchiveCrash : public vellumo::testing::TempAppDataTest {};

TEST_F(ArchiveCrash, KilledWritersLoseNoCommittedTurnAndLeaveOnlyWholeFiles) {
  const fs::path folder = local_app_data() / "Vellumo" / "sliding-archive";
  const fs::path recall = folder / "sliding-session-recall";
  const auto seed = std::random_device{}();
  std::mt19937 random(seed);
  // Each writer is killed after 0 to 3 reported commits and up to 30 ms more, so kills fall at
  // every step of the loop while every run makes progress.
  std::uniform_int_distribution<int> commits(0, 3);
  std::uniform_int_distribution<int> delay_us(0, 30000);
  std::set<std::string> committed;
  constexpr int kills = 100;
  for (int run = 0; run < kills; ++run) {
    const RunResult result = run_writer(
        folder, run, 1000, Kill{commits(random), std::chrono::microseconds(delay_us(random))});
    ASSERT_TRUE(result.ok) << "run " << run << " seed " << seed;
    collect_committed(result.printed, committed);
  }
  ASSERT_FALSE(committed.empty()) << "seed " << seed;

  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path().extension() == ".json") {
      EXPECT_TRUE(nlohmann::json::accept(*vellumo::testing::read_text(entry.path())))
          << entry.path();
    }
  }
  const auto recall_file = disk_recall_file_path(recall, kLoopKey);
  ASSERT_TRUE(recall_file);
  const auto turns = read_disk_recall_file(*recall_file);
  ASSERT_TRUE(turns) << turns.error();
  std::set<std::string> stored;
  for (const auto& turn : *turns) {
    stored.insert(turn_digest(turn));
  }
  for (const auto& digest : committed) {
    EXPECT_TRUE(stored.contains(digest)) << "seed " << seed;
  }

  const RunResult last = run_writer(folder, kills, 2, std::nullopt);
  ASSERT_TRUE(last.ok);
  EXPECT_EQ(leftover_temp_files(folder), 0u);
  EXPECT_EQ(leftover_temp_files(recall), 0u);
}

}  // namespace
}  // namespace vellumo::context
