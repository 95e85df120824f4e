// The load driver's own steps around the load: the refusals before it and the report after
// its last attempt.
#include "engine/load/model_load_driver.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/inference_log/inference_log_ring.h"
#include "support/recording_event_sink.h"
#include "unit/engine/engine_host_fixture.h"

namespace vellumo::engine {
namespace {

// Runs drive_model_load on a host whose events go to a recording sink and compares three outputs:
// the returned text, the "runtime-progress" events and the inference log. A refusal made before
// the load returns its text and leaves sink and log empty, while a failure of the load itself
// gives one event and one log entry with the same reason. The sink has to be registered before the
// driver runs, which SetUp takes care of.
class ModelLoadDriverTest : public testing::EngineHostFixture {
 protected:
  void SetUp() override {
    EngineHostFixture::SetUp();
    ASSERT_TRUE(state_->app_handle.set(sink_));
  }

  // The model file is not created, so a request that gets past the refusals fails on the file
  // check and no engine is needed. The load epoch is read at the time of the call, so the request
  // carries the state's current one.
  ModelLoadRequest request(std::uint32_t context) const {
    return {.launch = {.model_path = (root() / "missing.gguf").string(),
                       .context = context,
                       .parallel_slots = 1,
                       .speculative_mode = "none",
                       .performance_mode = "auto"},
            .request_id = "req-4",
            .load_epoch = state_->load_epoch.load()};
  }

  // The payloads of the "runtime-progress" events sent so far.
  std::vector<nlohmann::ordered_json> progress_events() {
    std::vector<nlohmann::ordered_json> payloads;
    for (const auto& event : sink_->events()) {
      if (event.name == "runtime-progress") {
        payloads.push_back(event.payload);
      }
    }
    return payloads;
  }

  // Copies the entries inside the locked access, so the checks work on a snapshot and hold no
  // reference into the ring.
  std::vector<core::InferenceLogEntry> entries() {
    return state_->inference_log
        .with([](core::InferenceLogRing& ring) { return ring.copy_entries(); })
        .value();
  }

  std::shared_ptr<vellumo::testing::RecordingEventSink> sink_ =
      std::make_shared<vellumo::testing::RecordingEventSink>();
};

struct RefusalCase {
  const char* name;
  // Changes the state before the load runs. It returns void because the ASSERT macros used inside
  // it need a function without a result.
  std::function<void(core::RuntimeState&)> arrange;
  const char* refusal;
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class DriverRefusalTest : public ModelLoadDriverTest,
                          public ::testing::WithParamInterface<RefusalCase> {};

// The request names a missing file, so getting the refusal text instead of the missing-file text
// shows that the refusal comes first.
TEST_P(DriverRefusalTest, RefusesBeforeTheLoadWithoutAReport) {
  GetParam().arrange(*state_);

  const auto loaded = run(drive_model_load(state_, request(8192)));

  EXPECT_EQ(loaded, Result<std::string>(fail(GetParam().refusal)));
  EXPECT_TRUE(sink_->events().empty());
  EXPECT_TRUE(entries().empty());
}

// One case refuses because of the mode that was read, the other because the mode cannot be read at
// all.
INSTANTIATE_TEST_SUITE_P(
    Refusals, DriverRefusalTest,
    ::testing::Values(
        RefusalCase{"BrambleDex",
                    [](core::RuntimeState& state) {
                      ASSERT_TRUE(state.backend_config.write([](core::BackendConfig& config) {
                        config.mode = core::BackendMode::brambledex;
                      }));
                    },
                    "BrambleDex selected; use its managed Load model control."},
        RefusalCase{"ConfigLockPoisoned",
                    [](core::RuntimeState& state) { state.backend_config.poison_for_testing(); },
                    "Config lock failed"}),
    [](const auto& test_param) { return std::string(test_param.param.name); });

TEST_F(ModelLoadDriverTest, AFinalFailureIsReportedAsAFailedLoad) {
  const auto loaded = run(drive_model_load(state_, request(8192)));

  EXPECT_EQ(loaded, Result<std::string>(fail("Selected GGUF file does not exist.")));
  const auto events = progress_events();
  // Exactly one event: no progress is sent before the file check fails, and the failure is not
  // announced twice.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].at("stage"), "Model load failed");
  EXPECT_EQ(events[0].at("percent"), 100);
  EXPECT_EQ(events[0].at("detail"), "Selected GGUF file does not exist.");
  const auto logged = entries();
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0].request_id, "req-4");
  EXPECT_EQ(logged[0].level, core::LogLevel::error);
  EXPECT_EQ(logged[0].stage, "model_load_failed");
  // The log message is the event's stage and detail joined by a colon, so the window and the log
  // give the same reason.
  EXPECT_EQ(logged[0].message, "Model load failed: Selected GGUF file does not exist.");
  // The window is the 8192 of the request, as no engine has started that could report its own.
  EXPECT_EQ(logged[0].context_window, 8192u);
}

}  // namespace
}  // namespace vellumo::engine
