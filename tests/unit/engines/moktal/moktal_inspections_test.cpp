// The two Moktal inspections as the command table runs them: coroutines on an io thread whose
// probe and file reads go to a blocking pool. The resources' probe is a stand-in that moves a
// manual clock, so a slow probe takes no real time.
#include "engines/moktal/moktal_inspections.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "api/queue/request_queue.h"
#include "unit/engines/moktal/ample_moktal_resources.h"
#include "support/async_command_harness.h"
#include "support/file_text.h"
#include "support/queue_tickets.h"
#include "support/temp_app_data.h"

namespace vellumo::engines {
namespace {

using namespace std::chrono_literals;

using vellumo::testing::ample_moktal_resources;
using vellumo::testing::kAlwaysBlocked;

// Runs the resources inspection through the harness with a scripted probe and the downloads
// inspection against a settings file in the test's own app data folder. inspect() hands the shared
// runtime state, the probe and the manual clock to the coroutine and waits for its report. Tests
// change the queue or the request counter in that state between calls and look at the blockers
// that result.
class MoktalInspectionsTest : public vellumo::testing::TempAppDataTest {
 protected:
  // The resources report of a probe that takes `probe_time` of the manual clock.
  MoktalResourcesReport inspect(std::chrono::nanoseconds probe_time) {
    const MoktalResourcesProbe probe = [this, probe_time] {
      ++probes_;
      // The clock moves while the probe is running, so the inspection sees exactly probe_time pass
      // between its start and its end.
      clock_.advance(probe_time);
      return ample_moktal_resources();
    };
    return harness_.run(inspect_moktal_resources_with(state_, probe, clock_));
  }

  void write_install_settings(const std::string& text) {
    vellumo::testing::write_text(local_app_data() / "Vellumo" / "engine-install.json", text);
  }

  ManualClock clock_;
  // Atomic because the probe increments it on a pool thread while the test thread reads it.
  std::atomic<int> probes_{0};
  vellumo::testing::AsyncCommandHarness harness_;
  // Refers into the harness, so it has to be declared after it.
  core::RuntimeState& state_ = harness_.state;
};

TEST_F(MoktalInspectionsTest, AProbeThatTakesLongerThanTenSecondsIsStale) {
  // Ten seconds exactly is still fresh; one nanosecond more is stale.
  const struct {
    std::chrono::nanoseconds probe_time;
    bool stale;
  } cases[] = {{0s, false}, {10s, false}, {10s + 1ns, true}, {11s, true}};
  for (const auto& c : cases) {
    const auto report = inspect(c.probe_time);
    auto blockers = kAlwaysBlocked;
    if (c.stale) {
      // The stale blocker is expected ahead of the two permanent ones, and the comparison covers
      // the order.
      blockers.insert(blockers.begin(), "telemetry_unavailable_or_stale");
    }
    EXPECT_EQ(report.blockers, blockers) << c.probe_time.count();
    // A stale report still carries its figures. 14000 MiB are 14680064000 bytes, those of the
    // Tesla P100, although the GTX 1650 with 3796 MiB comes first in the list.
    EXPECT_EQ(report.free_vram_bytes, std::uint64_t{14000} * 1048576);
  }
  // Four inspections make four probes: a stale reading is not retried and a fresh one is not
  // reused.
  EXPECT_EQ(probes_, 4);
}

TEST_F(MoktalInspectionsTest, ARequestInFlightWaitingOrAPausedAdmissionMakesTheQueueBusy) {
  EXPECT_TRUE(inspect(0s).queue_idle);
  {
    // The ticket lives until the end of its block, so each block starts from an idle queue and
    // shows its own cause.
    auto waiting = vellumo::testing::admit_ticket(*state_.request_queue, "req-waiting");
    const auto report = inspect(0s);
    EXPECT_FALSE(report.queue_idle);
    EXPECT_EQ(report.blockers.at(0), "inference_queue_not_idle");
  }
  {
    auto running = vellumo::testing::occupy_engine_slot(*state_.request_queue);
    EXPECT_FALSE(inspect(0s).queue_idle);
  }
  {
    // Pausing succeeds only on an idle queue, so this also confirms that the ticket and the slot
    // above were given back.
    auto paused = state_.request_queue->pause_admission_if_idle();
    ASSERT_TRUE(paused) << paused.error();
    EXPECT_FALSE(inspect(0s).queue_idle);
  }
  // This counter is separate from the queue, so a request counted only here has to make the queue
  // busy as well.
  state_.active_requests = 1;
  EXPECT_FALSE(inspect(0s).queue_idle);
  state_.active_requests = 0;
  EXPECT_TRUE(inspect(0s).queue_idle);
}

TEST_F(MoktalInspectionsTest, EmptyFoldersReportEveryPinnedFileNotMaterialized) {
  const auto models = root() / "convert";
  const auto runtime = root() / "runtime";
  // The folders exist and are empty, so the report is about absent files and not absent folders.
  std::filesystem::create_directories(models);
  std::filesystem::create_directories(runtime);
  // generic_string() writes forward slashes, so a Windows path needs no escaping inside the JSON
  // text.
  write_install_settings(R"({"moktalCandidateModelDir":")" + models.generic_string() +
                         R"(","moktalRuntimeDir":")" + runtime.generic_string() + R"("})");

  const auto report = inspect_moktal_downloads(nlohmann::json::object());

  ASSERT_TRUE(report) << report.error();
  ASSERT_EQ(report->at("artifacts").size(), 1u);
  for (const auto& artifact : {report->at("artifacts").at(0), report->at("runtimeArchive")}) {
    EXPECT_EQ(artifact.at("state"), "not_materialized") << artifact;
    // The size of an absent file is null, which keeps it apart from a file of 0 bytes.
    EXPECT_TRUE(artifact.at("observedBytes").is_null()) << artifact;
  }
  EXPECT_EQ(report->at("artifacts").at(0).at("name"),
            "Inkling-2-Mini-Abliterated-APEX-I-MiniPlus-V2.1-moktal-v3.moktal");
  EXPECT_EQ(report->at("runtimeStagingMarker"), false);
  EXPECT_EQ(report->at("qualification"), "not_qualified");
  EXPECT_EQ(report->at("activationAllowed"), false);
}

}  // namespace
}  // namespace vellumo::engines
