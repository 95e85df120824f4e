// Windows behaviours of child processes: job objects and environment names.
#include <windows.h>

#include <gtest/gtest.h>

#include "platform/process/process.h"
#include "platform/unique_handle_win32.h"
#include "support/temp_app_data.h"
#include "unit/platform/child_helpers.h"

namespace vellumo::platform {
namespace {

namespace fs = std::filesystem;
using vellumo::testing::child_spec;
using vellumo::testing::eventually;
using vellumo::testing::file_text;
using vellumo::testing::start_child;

// Adds nothing to the base fixture; it gives these tests a suite name of their own.
class ProcessWin32Test : public vellumo::testing::TempAppDataTest {};

TEST_F(ProcessWin32Test, KillTreeEndsTheChildAndItsGrandchildThroughTheJob) {
  const auto pid_file = root() / "grandchild.pid";
  auto child = start_child(child_spec({"spawn-grandchild", pid_file.string()}));
  ASSERT_TRUE(child);
  ASSERT_TRUE(eventually([&] { return fs::exists(pid_file); })) << "no grandchild started";
  const auto grandchild_pid = static_cast<DWORD>(std::stoul(file_text(pid_file)));
  // Opened before the kill, because an open handle keeps the process object and its exit code
  // readable after the process ends, and keeps its id from passing to another process. SYNCHRONIZE
  // allows the wait below, the query right allows GetExitCodeProcess.
  const win32::UniqueHandle grandchild(
      OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, grandchild_pid));
  ASSERT_TRUE(grandchild) << "grandchild " << grandchild_pid << " is not running";

  ASSERT_TRUE((*child)->kill_tree());
  auto status = (*child)->wait();
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ(describe_exit(*status), "exit code: 1");
  // A liveness bound only: the grandchild ends with the job, long before its own sleep would.
  ASSERT_EQ(WaitForSingleObject(grandchild.get(), 10000), WAIT_OBJECT_0);
  DWORD code = 0;
  ASSERT_TRUE(GetExitCodeProcess(grandchild.get(), &code));
  // The same code as the child's: ending a job gives one exit code to the processes in it.
  EXPECT_EQ(code, 1u);
}

TEST_F(ProcessWin32Test, EnvironmentChangesMatchNamesWithoutRegardToCase) {
  // Set in the parent first, so that "unset" in the child proves a removal and not a variable that
  // never existed.
  vellumo::testing::set_env("VELLUMO_MIXED_CASE", "parent value");
  auto spec = child_spec({"print-env", "VELLUMO_MIXED_CASE", "VELLUMO_ADDED"});
  // Both names differ from the printed ones only in case. nullopt removes the inherited variable;
  // a case-sensitive match would leave "parent value" in the child.
  spec.env = {{"vellumo_mixed_case", std::nullopt}, {"Vellumo_Added", "added"}};
  auto output = run_hidden_command(spec);
  ASSERT_TRUE(output) << output.error().text;
  EXPECT_EQ(vellumo::testing::without_cr(output->stdout_bytes),
            "VELLUMO_MIXED_CASE unset\nVELLUMO_ADDED=added\n");
}

}  // namespace
}  // namespace vellumo::platform
