// The start-up restore of the last model, against the test engine started as llama-server on
// an engine port of the fixed range.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include "background_load_fixture.h"
#include "core/settings/model_selection_files.h"
#include "engine/background/safe_autostart.h"
#include "engine/load/last_model_file.h"
#include "engine/load/stop_local_model.h"
#include "support/process_exists.h"
#include "support/temp_app_data.h"

namespace vellumo::engine {
namespace {

using namespace std::chrono_literals;
using vellumo::testing::process_exists;
using vellumo::testing::ScopedEnv;

// Runs the start-up restore of the last model against a test engine and judges it by engine
// process, state counters, progress entries and log messages. A test saves a load request first,
// then either runs the restore to its end or starts it and interferes through the same state, by
// an unload or by deleting the model file. The cases cover a plain load, autoload switched off,
// cancelling before and during the load, and the second attempt on CPU and RAM. Changes to the
// timing or wait bounds have to come before the restore is started, since they are passed in at
// that moment.
class AutoRestoreTest : public BackgroundLoadTest {
 protected:
  void SetUp() override {
    BackgroundLoadTest::SetUp();
    timing_.autostart_delay = 10ms;
    timing_.unload_memory_settle = 1ms;
  }

  void restore() { run(safe_autostart_task(state_, timing_, waits_)); }

  // Leaves the restore running so that the test can act in the middle of it. Call get() on the
  // future before checking the outcome; until then the state, the progress and the log may still
  // change.
  std::future<void> start_restore() { return start(safe_autostart_task(state_, timing_, waits_)); }

  // Searches the whole progress history rather than the latest entry, so a stage still counts
  // after later ones have followed. That makes it usable as a polling condition; an empty history
  // gives false.
  bool progress_seen(const std::string& stage) {
    for (const auto& seen : progress()) {
      if (seen.stage == stage) {
        return true;
      }
    }
    return false;
  }

  Timing timing_;
};

TEST_F(AutoRestoreTest, TheSavedModelIsLoadedAfterTheWait) {
  save_last_model_request(launch());

  restore();

  EXPECT_EQ(state_->model_loaded.load(), 1);
  EXPECT_EQ(state_->load_busy.load(), 0);
  ASSERT_FALSE(progress().empty());
  EXPECT_EQ(progress().front(),
            (vellumo::testing::ProgressSeen{"Loading last model", 2,
                                   "Restoring restored.gguf at 8192 context. Press Unload to "
                                   "cancel."}));
  const auto logged = messages("safe_autostart");
  ASSERT_EQ(logged.size(), 2u);
  EXPECT_EQ(logged[0],
            "Restoring the last loaded model restored.gguf at 8192 context using the saved GPU "
            "policy (mode=cpu-ram); the loader picks GPU or CPU/RAM from the live thermal "
            "state.");
  EXPECT_EQ(logged[1],
            "Startup restore of restored.gguf completed: Model loaded. Context 8192. OpenAI API: "
            "http://127.0.0.1:11435/v1");
}

TEST_F(AutoRestoreTest, AutoloadOffDoesNothing) {
  save_last_model_request(launch());
  // The saved request stays in place, so the switched-off setting is what has to keep the model
  // from loading.
  ASSERT_TRUE(core::save_autoload_saved_model(false));

  restore();

  EXPECT_EQ(state_->model_loaded.load(), 0);
  EXPECT_TRUE(progress().empty());
  EXPECT_TRUE(messages("safe_autostart").empty());
}

TEST_F(AutoRestoreTest, AnUnloadDuringTheWaitEndsTheRestore) {
  save_last_model_request(launch());
  // Widens the 10 ms wait from SetUp, which could be over before the unload below gets its turn.
  timing_.autostart_delay = 2s;
  auto restoring = start_restore();
  ASSERT_TRUE(vellumo::testing::eventually([&] { return progress_seen("Loading last model"); }));

  ASSERT_TRUE(run(stop_local_model(state_, timing_)));
  restoring.get();

  EXPECT_EQ(engine_pid(), std::nullopt);
  EXPECT_EQ(state_->model_loaded.load(), 0);
  // The "Restoring" message belongs after the wait, so a restore cancelled during it leaves no
  // message at all.
  EXPECT_TRUE(messages("safe_autostart").empty());
}

TEST_F(AutoRestoreTest, AnUnloadDuringTheFirstLoadIsNotRetried) {
  save_last_model_request(launch());
  // Ten minutes of loading keeps the engine from becoming ready, so the unload is sure to meet a
  // load in progress.
  scenario({{"loading_ms", 600000}});
  waits_.ready_small = 3s;  // bounds a retry, which would never become ready
  auto restoring = start_restore();
  ASSERT_TRUE(vellumo::testing::eventually([&] { return engine_pid().has_value(); }));
  // Copied now because engine_pid() is expected to be empty after the unload, and the process
  // check still needs the number.
  const auto first = *engine_pid();

  ASSERT_TRUE(run(stop_local_model(state_, timing_)));
  restoring.get();

  EXPECT_FALSE(process_exists(first));
  EXPECT_EQ(engine_pid(), std::nullopt) << "no second engine was started";
  const auto logged = messages("safe_autostart");
  // The opening message and the failure; a retry would have put its own message between them and
  // made three.
  ASSERT_EQ(logged.size(), 2u);
  EXPECT_EQ(logged[1], "Startup restore of restored.gguf failed: Model load cancelled by Unload.");
}

TEST_F(AutoRestoreTest, AnotherFirstFailureIsRetriedOnCpuAndRam) {
  save_last_model_request(launch());
  mode("hybrid");  // needs CUDA, which this machine's inventory does not report
  const ScopedEnv record_env("FAKE_LLAMA_SERVER_LAUNCH_RECORD", record_.string().c_str());

  restore();

  const auto logged = messages("safe_autostart");
  ASSERT_EQ(logged.size(), 3u);
  EXPECT_EQ(logged[1],
            "GPU placement was not available at startup; retrying the same GGUF on CPU + RAM.");
  EXPECT_TRUE(logged[2].starts_with("Startup restore of restored.gguf completed: Model loaded."))
      << logged[2];
  // CUDA treats -1 as no visible device, so this shows that the recorded launch really was kept
  // off the GPU.
  EXPECT_EQ(last_launch().at("env").at("CUDA_VISIBLE_DEVICES"), "-1");
  EXPECT_EQ(state_->load_fallback.load(), 0) << "the override ends with the retry";
  EXPECT_EQ(state_->model_loaded.load(), 1);
}

TEST_F(AutoRestoreTest, AModelFileGoneDuringTheWaitEndsWithTheFailedLoadReport) {
  save_last_model_request(launch());
  timing_.autostart_delay = 2s;
  auto restoring = start_restore();
  ASSERT_TRUE(vellumo::testing::eventually([&] { return progress_seen("Loading last model"); }));

  // The file is still there when the restore announces itself and is gone when the load begins, so
  // the load has to be the one to notice.
  std::filesystem::remove(model_);
  restoring.get();

  ASSERT_FALSE(progress().empty());
  EXPECT_EQ(progress().back(),
            (vellumo::testing::ProgressSeen{"Model load failed", 100,
                                            "Selected GGUF file does not exist."}));
  EXPECT_EQ(messages("model_load_failed"),
            std::vector<std::string>(2, "Model load failed: Selected GGUF file does not exist."))
      << "the first load and its retry on CPU + RAM";
  const auto logged = messages("safe_autostart");
  // Opening message, retry notice, final failure: a missing file is retried like other first
  // failures, unlike a cancel by unload.
  ASSERT_EQ(logged.size(), 3u);
  EXPECT_EQ(logged[2],
            "Startup restore of restored.gguf failed: Selected GGUF file does not exist.");
  EXPECT_EQ(state_->load_busy.load(), 0);
}

}  // namespace
}  // namespace vellumo::engine
