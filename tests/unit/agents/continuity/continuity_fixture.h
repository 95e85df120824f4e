#pragma once
// A continuity store in a temporary folder, on a clock that moves only when a test says so, and
// the tasks tests start from.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "agents/continuity/continuity_store.h"
#include "agents/continuity/task_lifecycle.h"
#include "base/clock.h"
#include "support/temp_app_data.h"

namespace vellumo::agents::testing {

inline constexpr std::uint64_t kStartMs = 1'700'000'000'000;

class ContinuityTest : public vellumo::testing::TempAppDataTest {
 protected:
  void SetUp() override {
    TempAppDataTest::SetUp();
    store_.emplace(folder(), clock_);
  }

  std::filesystem::path folder() const { return root() / "agent-continuity"; }
  ContinuityStore& store() { return *store_; }

  // A task as create_task makes it from the least request.
  Task create(std::string objective = "Fix the parser") {
    auto task = create_task(store(), CreateTask{.profile = "coder",
                                                .workspace = "/work/repo",
                                                .objective = std::move(objective)});
    EXPECT_TRUE(task) << task.error().diagnostic();
    return task.value_or(Task{});
  }

  // A created task claimed by `worker`.
  Task claimed(const std::string& worker = "w1") {
    auto task = claim_task(store(), create().task_id, Claim{.worker_id = worker});
    EXPECT_TRUE(task) << task.error().diagnostic();
    return task.value_or(Task{});
  }

  void advance(std::chrono::milliseconds step) { clock_.advance(step); }

  ManualClock clock_{kStartMs};
  std::optional<ContinuityStore> store_;  // made in SetUp, on the test's folder
};

}  // namespace vellumo::agents::testing
