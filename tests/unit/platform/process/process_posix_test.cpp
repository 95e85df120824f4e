/*
 * Tests the parts of process handling that are specific to POSIX: process groups, signals,
 * orphaned grandchildren and inherited descriptors. The tests start a real child that stays alive
 * long enough to be examined from outside, through system calls or /proc.
 */
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <set>

#include "platform/process/process.h"
#include "support/temp_app_data.h"
#include "unit/platform/child_helpers.h"

namespace vellumo::platform {
namespace {

namespace fs = std::filesystem;
using vellumo::testing::child_spec;
using vellumo::testing::eventually;
using vellumo::testing::file_text;
using vellumo::testing::start_child;

class ProcessPosixTest : public vellumo::testing::TempAppDataTest {};

TEST_F(ProcessPosixTest, AKilledChildLeadsItsOwnGroupAndReportsTheSignal) {
  auto child = start_child(child_spec({"sleep", "30000"}));
  ASSERT_TRUE(child);
  const auto pid = static_cast<pid_t>((*child)->pid());
  // A group id equal to the process id marks the leader of a group.
  EXPECT_EQ(::getpgid(pid), pid);
  ASSERT_TRUE((*child)->kill());
  auto status = (*child)->wait();
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ(status->signal, SIGKILL);
  // Follows the shell convention, here 128 + 9 = 137. The text below names the signal and not this
  // code.
  EXPECT_EQ(status->code, 128 + SIGKILL);
  EXPECT_EQ(describe_exit(*status), "signal: 9");
}

// Orphans normally go to init, which in some sandboxes never reaps them. As a subreaper this
// test receives (and must reap) the grandchild once its parent is gone.
class Subreaper {
 public:
  // This has to be in force before the child dies, because the kernel picks the new parent of an
  // orphan at that moment.
  Subreaper() { EXPECT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0); }
  ~Subreaper() { ::prctl(PR_SET_CHILD_SUBREAPER, 0); }
};

bool process_is_gone(pid_t pid) {
  ::waitpid(pid, nullptr, WNOHANG);  // reaps it once it was handed to us
  // Signal 0 delivers nothing and only asks whether the process exists. A zombie still exists, so
  // ESRCH can appear only after it has been reaped.
  return ::kill(pid, 0) != 0 && errno == ESRCH;
}

TEST_F(ProcessPosixTest, KillTreeStopsTheChildAndItsGrandchildAndLeavesNoZombie) {
  Subreaper subreaper;
  const auto pid_file = root() / "grandchild.pid";
  auto child = start_child(child_spec({"spawn-grandchild", pid_file.string()}));
  ASSERT_TRUE(child);
  // Killing the tree before the grandchild runs would prove nothing about grandchildren.
  ASSERT_TRUE(eventually([&] { return fs::exists(pid_file); })) << "no grandchild started";
  const auto grandchild = static_cast<pid_t>(std::stol(file_text(pid_file)));
  ASSERT_EQ(::kill(grandchild, 0), 0);

  ASSERT_TRUE((*child)->kill_tree());
  auto status = (*child)->wait();
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ(status->signal, SIGKILL);
  EXPECT_TRUE(eventually([&] { return process_is_gone(grandchild); })) << grandchild;
}

// The targets of a process's open descriptors, by number.
std::map<int, std::string> open_descriptors(pid_t pid) {
  std::map<int, std::string> targets;
  for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
    // A descriptor may close between the listing and this read. With an error code the target is
    // then left empty and nothing is thrown.
    std::error_code ec;
    targets[std::stoi(entry.path().filename().string())] = fs::read_symlink(entry.path(), ec);
  }
  return targets;
}

TEST_F(ProcessPosixTest, OnlyTheStandardStreamsAndInheritedHandlesReachTheChild) {
  const auto inherited_file = root() / "inherited";
  const auto private_file = root() / "private";
  const auto foreign_file = root() / "foreign";
  // Opened without close-on-exec, as other libraries open their sockets; one below and one
  // above the inherited descriptor.
  const int foreign_below = ::open(foreign_file.c_str(), O_RDWR | O_CREAT, 0600);
  // This descriptor and kept_private are both close-on-exec. They differ only in that spec.inherit
  // lists this one, so the list alone must carry it into the child.
  const int inherited = ::open(inherited_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  const int kept_private = ::open(private_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  const int foreign_above = ::open(foreign_file.c_str(), O_RDWR, 0600);
  ASSERT_GE(foreign_below, 0);
  ASSERT_GE(inherited, 0);
  ASSERT_GE(kept_private, 0);
  ASSERT_GE(foreign_above, 0);
  auto spec = child_spec({"sleep", "30000"});
  spec.stdin_mode = StreamMode::pipe;
  spec.stdout_mode = StreamMode::pipe;
  spec.inherit = {inherited};
  auto child = start_child(spec);
  ASSERT_TRUE(child);

  const auto in_child = open_descriptors(static_cast<pid_t>((*child)->pid()));
  const auto mine = open_descriptors(::getpid());
  // Both ends of a pipe show the same target in /proc, so the text read from the parent's end also
  // identifies the child's end.
  const std::string stdout_pipe = mine.at(static_cast<int>((*child)->stdout_pipe()));
  // A multiset keeps duplicates. The child should hold the stdout pipe once, as descriptor 1; a
  // count of 2 would mean that it holds another descriptor for the pipe.
  std::multiset<std::string> child_targets;
  for (const auto& [fd, target] : in_child) {
    child_targets.insert(target);
  }
  // The descriptor keeps its number in the child, so the parent's number can be used to look it
  // up.
  EXPECT_EQ(in_child.at(inherited), inherited_file.string());
  EXPECT_EQ(in_child.at(1), stdout_pipe);
  EXPECT_EQ(child_targets.count(stdout_pipe), 1u) << "the parent's end of the pipe leaked";
  EXPECT_EQ(child_targets.count(private_file.string()), 0u);
  EXPECT_EQ(child_targets.count(foreign_file.string()), 0u);
  for (const int fd : {foreign_below, inherited, kept_private, foreign_above}) {
    ::close(fd);
  }
}

}  // namespace
}  // namespace vellumo::platform
