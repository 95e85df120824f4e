// The store against real processes: a writer killed with SIGKILL at random moments never loses
// an acknowledged change nor leaves a task file that does not load; two writer processes on one
// task lose no update; a full disk fails a save cleanly. The writers are this test program
// itself, started again in a writer's role.
#include <sys/mount.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "agents/continuity/task_checkpoint.h"
#include "platform/files/known_folders.h"
#include "platform/process/process.h"
#include "support/file_text.h"
#include "unit/agents/continuity/continuity_fixture.h"

namespace vellumo::agents {
namespace {

namespace fs = std::filesystem;
using testing::ContinuityTest;

// Runs the continuity store in separate processes and compares what they acknowledged with what is
// on disk. The parent tests start this same binary with a filter that picks one role test, and
// pass the role its folder and tasks through these environment variables; without them a role
// skips itself, as in an ordinary run. A writer reports each saved revision on standard output,
// and the parent reads those lines from a pipe. The full-disk role does its own checks, and its
// parent judges it by exit code and output.
constexpr char kWriterFolder[] = "VELLUMO_TEST_LEDGER_WRITER_FOLDER";
constexpr char kWriterTasks[] = "VELLUMO_TEST_LEDGER_WRITER_TASKS";    // ids, space-separated
constexpr char kWriterRounds[] = "VELLUMO_TEST_LEDGER_WRITER_ROUNDS";  // unset: until killed
constexpr char kFullDiskFolder[] = "VELLUMO_TEST_LEDGER_FULL_DISK_FOLDER";
// All writers use one worker id, so a later writer's claim renews the lease that a killed or
// parallel writer holds.
constexpr char kWorker[] = "writer";

std::vector<std::string> words(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> out;
  for (std::string word; in >> word;) out.push_back(word);
  return out;
}

// Writes "<task id> <revision>\n" to standard output in one write, after the save returned.
void report(const Task& task) {
  const std::string line = task.task_id + " " + std::to_string(task.revision) + "\n";
  // Written straight to the descriptor, since a stream's buffer would die with the process: the
  // parent would then miss revisions that were saved, and its upper bound of one unreported save
  // would not hold.
  ASSERT_EQ(::write(STDOUT_FILENO, line.data(), line.size()), static_cast<ssize_t>(line.size()));
}

// The writer's role: claims the given tasks as "writer", then checkpoints them in turn.
TEST(ContinuityWriterRole, ClaimsAndCheckpoints) {
  const auto folder = platform::env_value(kWriterFolder);
  if (!folder) {
    GTEST_SKIP() << "runs only as a writer of the crash tests";
  }
  ContinuityStore store(*folder);
  const auto ids = words(platform::env_value(kWriterTasks).value_or(""));
  const auto rounds = platform::env_value(kWriterRounds);
  // -1 stands for no limit, and the loop below then runs until the process is killed.
  const long limit = rounds ? std::stol(*rounds) : -1;
  std::map<std::string, std::uint64_t> fences;
  for (const std::string& id : ids) {
    const auto claimed = claim_task(store, id, {.worker_id = kWorker});
    ASSERT_TRUE(claimed) << claimed.error().diagnostic();
    // Each checkpoint must send the fence its claim returned. With two writers, the renewal by the
    // second must leave the first one's fence usable, or that process would fail.
    fences[id] = claimed->fence;
    report(*claimed);
  }
  for (long round = 0; limit < 0 || round < limit; ++round) {
    for (const std::string& id : ids) {
      const Checkpoint sent{.worker_id = kWorker,
                            .fence = fences[id],
                            .next_action = "go on",
                            .summary = "round " + std::to_string(round) + std::string(3000, '.')};
      // Despite its name this call saves the checkpoint; the task it returns carries the revision
      // raised by one, which is then reported.
      const auto saved = validate_checkpoint(store, id, sent);
      ASSERT_TRUE(saved) << saved.error().diagnostic();
      report(*saved);
    }
  }
}

class ContinuityCrashTest : public ContinuityTest {
 protected:
  platform::ProcessSpec writer(const std::vector<std::string>& ids,
                               std::optional<int> rounds = std::nullopt) const {
    platform::ProcessSpec spec;
    // The link leads to the running binary itself, whatever the working directory or the name it
    // was started by.
    spec.program = fs::read_symlink("/proc/self/exe");
    spec.args = {"--gtest_filter=ContinuityWriterRole.ClaimsAndCheckpoints"};
    std::string joined;
    // The space left at the end does no harm, as words() skips white space.
    for (const std::string& id : ids) joined += id + " ";
    spec.env = {{kWriterFolder, folder().string()}, {kWriterTasks, joined}};
    if (rounds) spec.env[kWriterRounds] = std::to_string(*rounds);
    spec.stdout_mode = platform::StreamMode::pipe;
    return spec;
  }

  // Reads the child's reports until it closes its output; the last revision per task.
  static void read_reports(platform::Child& child, std::string& pending,
                           std::map<std::string, std::uint64_t>& reported, bool until_end) {
    char buffer[4096];
    while (true) {
      // A read may end in the middle of a line. The rest stays in `pending`, which belongs to the
      // caller so that a second call can complete the line.
      const ssize_t got = ::read(static_cast<int>(child.stdout_pipe()), buffer, sizeof buffer);
      // Zero means that the writing end is closed, as after the child's death; an error ends the
      // reading in the same way.
      if (got <= 0) return;
      pending.append(buffer, static_cast<std::size_t>(got));
      for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
        const auto parts = words(pending.substr(0, end));
        pending.erase(0, end + 1);
        // The writer's reports, among the lines of its test framework.
        if (parts.size() == 2 && parts[0].starts_with("task-")) {
          // A task's later line overwrites its earlier one, which leaves the highest revision, as
          // they only rise.
          reported[parts[0]] = std::stoull(parts[1]);
        }
      }
      // Without until_end, the first chunk that yields a report is enough to show that the writer
      // has claimed a task.
      if (!until_end && !reported.empty()) return;
    }
  }
};

TEST_F(ContinuityCrashTest, AKilledWriterNeverLosesAnAcknowledgedChange) {
  std::vector<std::string> ids;
  for (int i = 0; i < 3; ++i) ids.push_back(create().task_id);
  std::map<std::string, std::uint64_t> known;
  // A newly created task has revision 1.
  for (const std::string& id : ids) known[id] = 1;
  // The fixed seed repeats the sequence of delays, though where a kill lands in the writer's work
  // still depends on scheduling.
  std::mt19937 random(20261229);
  for (int round = 0; round < 200; ++round) {
    auto child = platform::spawn_process(writer(ids));
    ASSERT_TRUE(child) << child.error();
    std::string pending;
    std::map<std::string, std::uint64_t> reported;
    read_reports(**child, pending, reported, false);  // the writer is under way
    std::this_thread::sleep_for(
        std::chrono::microseconds(std::uniform_int_distribution<>(0, 20'000)(random)));
    ASSERT_TRUE((*child)->kill());
    // Reports written before the kill are still in the pipe and count as acknowledged. They must
    // be read before the comparison, or known would be too low and the upper bound below would
    // fail.
    read_reports(**child, pending, reported, true);
    ASSERT_TRUE((*child)->wait());
    for (const auto& [id, revision] : reported) known[id] = std::max(known[id], revision);

    for (const std::string& id : ids) {
      const auto task = get_task(store(), id);
      ASSERT_TRUE(task) << "round " << round << ": " << task.error().diagnostic();
      // A saved and reported revision must still be there. The writer reports each save before it
      // starts the next, so at most one save can be on disk unreported: with 7 as the last report,
      // the file may hold 7 or 8.
      EXPECT_GE(task->revision, known[id]) << "round " << round;
      EXPECT_LE(task->revision, known[id] + 1) << "round " << round;
      // Takes over a save that was never reported, so that the next round's bounds start from what
      // is on disk.
      known[id] = task->revision;
    }
    // The listing must also succeed with whatever the killed writer left in the folder.
    const auto listed = list_tasks(store());
    ASSERT_TRUE(listed) << listed.error().diagnostic();
  }
  std::uint64_t saves = 0;
  // Creation accounts for revision 1 and each claim or checkpoint adds one, so revision - 1 counts
  // a task's saves. The total guards against rounds in which the writers hardly got to work.
  for (const auto& [id, revision] : known) saves += revision - 1;
  EXPECT_GT(saves, 200u) << "the writer saved more than once a round on average";
}

TEST_F(ContinuityCrashTest, TwoWriterProcessesOnOneTaskLoseNoUpdate) {
  const Task task = create();
  // The final revision must be 1 for the creation, 2 for the claims and 2 * 150 for the
  // checkpoints, 303 in all; an update overwritten by the other process would leave it lower.
  constexpr int kRounds = 150;
  std::vector<std::unique_ptr<platform::Child>> children;
  for (int i = 0; i < 2; ++i) {
    auto spec = writer({task.task_id}, kRounds);
    // Nobody reads these reports, and a pipe that fills up would block the writer and with it the
    // wait below.
    spec.stdout_mode = platform::StreamMode::null;
    auto child = platform::spawn_process(spec);
    ASSERT_TRUE(child) << child.error();
    children.push_back(std::move(*child));
  }
  // Waiting starts only after both are spawned, so that their runs can overlap.
  for (auto& child : children) {
    const auto status = child->wait();
    ASSERT_TRUE(status);
    // A failed assertion in the role makes the test program exit with another code.
    EXPECT_EQ(status->code, 0);
  }
  // Two claims (the second renews the first's lease for the same worker) and every checkpoint.
  EXPECT_EQ(get_task(store(), task.task_id)->revision, 1u + 2u + 2u * kRounds);
}

// The full disk's role, in a user and mount namespace of its own: a 64 KiB tmpfs on the folder.
TEST(ContinuityFullDiskRole, FailsSavesCleanlyAndSucceedsWithSpaceBack) {
  const auto folder = platform::env_value(kFullDiskFolder);
  if (!folder) {
    GTEST_SKIP() << "runs only inside the full-disk test's namespace";
  }
  // The mount exists only in this process's mount namespace, so the folder outside stays as it
  // was. It must come before the store is used, for the files to land on the small disk.
  ASSERT_EQ(::mount("tmpfs", folder->c_str(), "tmpfs", 0, "size=64k"), 0) << std::strerror(errno);
  ManualClock clock(testing::kStartMs);
  ContinuityStore store(fs::path(*folder) / "agent-continuity", clock);
  const auto task = create_task(store, {.profile = "p", .workspace = "w", .objective = "o"});
  ASSERT_TRUE(task) << task.error().diagnostic();
  const auto claimed = claim_task(store, task->task_id, {.worker_id = "w"});
  ASSERT_TRUE(claimed);
  const fs::path file = store.folder() / (task->task_id + ".json");
  const std::string before = vellumo::testing::read_text(file).value();
  const fs::path filler = fs::path(*folder) / "filler";
  {
    // Each block is flushed, so a full disk puts the stream in a failed state and the next write
    // ends the loop. The scope closes the file before the checkpoint is tried.
    std::ofstream out(filler, std::ios::binary);
    const std::string block(4096, 'f');
    while (out.write(block.data(), block.size())) out.flush();
  }
  // The 40,000-byte summary can't fit beside the filler, but does fit in the 64 KiB once the
  // filler is gone.
  const Checkpoint sent{.worker_id = "w",
                        .fence = claimed->fence,
                        .next_action = "n",
                        .summary = std::string(40'000, 's')};
  const auto failed = validate_checkpoint(store, task->task_id, sent);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, ContinuityError::Kind::Io);
  EXPECT_NE(failed.error().text.find("No space left on device"), std::string::npos)
      << failed.error().text;
  // The failed save must leave the earlier file as it was, byte for byte, and no temporary file
  // beside it.
  EXPECT_EQ(vellumo::testing::read_text(file), before);
  for (const auto& entry : fs::directory_iterator(store.folder())) {
    EXPECT_NE(entry.path().extension(), ".tmp") << entry.path();
  }
  fs::remove(filler);
  // The same checkpoint with the same fence is sent again: the failure must have used up neither
  // the lease nor a revision.
  const auto saved = validate_checkpoint(store, task->task_id, sent);
  ASSERT_TRUE(saved) << saved.error().diagnostic();
  EXPECT_EQ(saved->revision, claimed->revision + 1);
}

TEST_F(ContinuityCrashTest, AFullDiskFailsASaveAndKeepsThePreviousFile) {
  // Tries the same namespaces with a command that does nothing: -r maps the user to root, which
  // the mount needs, and -m gives a mount namespace. Where that fails the test is skipped.
  platform::ProcessSpec probe{.program = "unshare", .args = {"-rm", "true"}};
  auto probed = platform::run_hidden_command(probe, std::chrono::seconds(30));
  if (!probed || probed->status.code != 0) {
    GTEST_SKIP() << "user namespaces are refused here";
  }
  const fs::path disk = root() / "disk";
  fs::create_directories(disk);
  platform::ProcessSpec spec{.program = "unshare",
                             .args = {"-rm", fs::read_symlink("/proc/self/exe").string(),
                                      "--gtest_filter=ContinuityFullDiskRole.*"}};
  spec.env = {{kFullDiskFolder, disk.string()}};
  const auto run = platform::run_hidden_command(spec, std::chrono::seconds(60));
  ASSERT_TRUE(run) << run.error().text;
  EXPECT_EQ(run->status.code, 0) << run->stdout_bytes << run->stderr_bytes;
  // The exit code is also 0 when the role skips itself or the filter matches nothing; this line
  // appears only if it really ran and passed.
  EXPECT_NE(run->stdout_bytes.find("[  PASSED  ] 1 test"), std::string::npos) << run->stdout_bytes;
}

}  // namespace
}  // namespace vellumo::agents
