// Resumes whose Hermes stand-in works on the task through the continuity API, served by the
// gateway in this process: what its claim, checkpoint, hand-off or completion leaves on the task
// once the run is recorded.
#include <gtest/gtest.h>

#include <boost/asio/ip/address.hpp>

#include "agents/continuity/supervised_resume.h"
#include "agents/continuity/task_checkpoint.h"
#include "api/routes/serve_local_api.h"
#include "unit/agents/continuity/supervisor_fixture.h"

namespace vellumo::agents {
namespace {

using nlohmann::json;
using testing::SupervisorTest;

class SupervisorApiTest : public SupervisorTest {
 protected:
  void SetUp() override {
    // The base set-up comes first because it builds the shared state that the API serves.
    SupervisorTest::SetUp();
    runtime_.start();
    // Port 0 lets the system pick a free port, so the real number is known only from the returned
    // endpoint.
    auto endpoint = api::start_local_api(runtime_.io_executors(), runtime_.blocking_executor(),
                                         state_, boost::asio::ip::make_address("127.0.0.1"), 0);
    ASSERT_TRUE(endpoint) << endpoint.error();
    port_ = endpoint->port();
  }

  // One reservation and run of `task` with the stand-in doing `scenario` on it.
  Task resume_with(const Task& task, const std::string& scenario) {
    script_hermes({{"scenario", scenario}, {"port", port_}});
    const Task reserved = begin_resume_attempt(store(), task.task_id).value();
    run_supervised_resume(*state_, reserved, testing::quick_timing());
    return stored(task);
  }

  // The statuses of the API replies the stand-in got in its last run.
  std::vector<int> last_reply_statuses() {
    // The named copy keeps the records alive while the loop walks an array inside them.
    const auto all = runs();
    std::vector<int> statuses;
    for (const json& reply : all.back()["replies"]) {
      statuses.push_back(reply["status"].get<int>());
    }
    return statuses;
  }

  std::uint16_t port_ = 0;
};

// The claim succeeds but the generation stays at 1, so the result is blocked for lack of progress.
// The fence then stands one above the claim's, and a late checkpoint with the claim's fence is
// refused.
TEST_F(SupervisorApiTest, AClaimWithoutHandOffBlocksTheTaskAndFencesOutItsAgent) {
  const Task task = handed_off();
  const Task after = resume_with(task, "claim");
  ASSERT_EQ(last_reply_statuses(), std::vector<int>{200});
  const auto claim_fence = runs().back()["replies"][0]["body"]["fence"].get<std::uint64_t>();
  EXPECT_EQ(after.status, TaskStatus::blocked);
  EXPECT_EQ(after.blocked_reason, std::string(kResumeNoProgressReason));
  EXPECT_EQ(after.fence, claim_fence + 1);
  EXPECT_EQ(validate_checkpoint(store(), task.task_id,
                                {.worker_id = "fake-hermes",
                                 .fence = claim_fence,
                                 .next_action = "Go on",
                                 .summary = "late"})
                .error(),
            ContinuityError::Conflict("Missing or expired task lease / stale fencing token"));
}

// The generation moves from 1 to 2 while the attempt count stays at 1, below the limit, so the
// task can be launched again.
TEST_F(SupervisorApiTest, AHandOffLeavesTheTaskReadyAtTheNextGeneration) {
  const Task task = handed_off();
  const Task after = resume_with(task, "handoff");
  EXPECT_EQ(last_reply_statuses(), (std::vector<int>{200, 200, 200}));
  EXPECT_EQ(after.status, TaskStatus::ready);
  EXPECT_EQ(after.generation, 2u);
  EXPECT_EQ(after.resume_attempts, 1u);
  EXPECT_EQ(after.summary, "fake-hermes did one step");
}

// The generation did not move here either, but a completed task is not blocked for that.
TEST_F(SupervisorApiTest, ACompletedTaskStaysCompleted) {
  const Task after = resume_with(handed_off(), "complete");
  EXPECT_EQ(last_reply_statuses(), (std::vector<int>{200, 200}));
  EXPECT_EQ(after.status, TaskStatus::completed);
  EXPECT_EQ(after.blocked_reason, std::nullopt);
}

TEST_F(SupervisorApiTest, TheThirdLaunchThatComesBackReadyBlocksTheTask) {
  Task task = handed_off();
  for (std::uint64_t launch = 1; launch <= 2; ++launch) {
    // The returned task feeds the next launch. Every hand-off raises the generation, without which
    // the next reservation would be refused as already launched; three of them lead from 1 to 4.
    task = resume_with(task, "handoff");
    ASSERT_EQ(task.status, TaskStatus::ready) << launch;
  }
  task = resume_with(task, "handoff");
  EXPECT_EQ(task.generation, 4u);
  EXPECT_EQ(task.resume_attempts, 3u);
  EXPECT_EQ(task.status, TaskStatus::blocked);
  EXPECT_EQ(task.blocked_reason, std::string(kResumeLimitReason));
}

}  // namespace
}  // namespace vellumo::agents
