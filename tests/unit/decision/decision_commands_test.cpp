// The window's decision commands: the settings and their drain rule, the asset pickers, and the
// status and test objects.
#include "decision/decision_commands.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <deque>
#include <string>
#include <vector>

#include "decision/decision_assets.h"
#include "decision/decision_provider_manager.h"
#include "decision/decision_settings_store.h"
#include "engine/gpu_placement/gpu_lease.h"
#include "core/runtime_state.h"
#include "unit/decision/decision_engine_test.h"
#include "platform/files/durable_file.h"
#include "support/eventually.h"
#include "support/file_text.h"
#include "support/temp_app_data.h"

namespace vellumo::decision {
namespace {

using nlohmann::json;
using vellumo::testing::ScopedEnv;

// Calls the window's commands with settings objects and scripted dialogs, and checks the answers
// against the stored files and the provider's child process. kManaged is the common starting
// point, with the provider enabled and started automatically, and changed() varies it by one key.
// running_child() starts a child before a command, and child_drained() finds out afterwards
// whether that command told it to exit. The asynchronous commands go through run().
const json kManaged = {{"enabled", true},       {"automatic", true}, {"autoToolRanking", true},
                       {"profile", "balanced"}, {"idleSeconds", 0},  {"visionIdleSeconds", 120}};

// Works on a copy, so kManaged stays as it is from one case to the next.
json changed(json settings, const char* key, json value) {
  settings[key] = std::move(value);
  return settings;
}

// Answers the pickers in turn from a script; none is a cancel.
class ScriptedDialog final : public core::FileDialog {
 public:
  explicit ScriptedDialog(std::deque<std::optional<std::filesystem::path>> answers)
      : answers_(std::move(answers)) {}
  std::optional<std::filesystem::path> pick_file(const std::string& title,
                                                 const std::vector<core::FileFilter>&,
                                                 const std::filesystem::path&) override {
    return next(title);
  }
  std::optional<std::filesystem::path> pick_folder(const std::string& title,
                                                   const std::filesystem::path&) override {
    return next(title);
  }
  std::vector<std::string> titles;

 private:
  std::optional<std::filesystem::path> next(const std::string& title) {
    // Recorded before the answer is taken, so a cancelled picker appears in titles as well.
    titles.push_back(title);
    // front() on an empty deque is undefined, so the script must hold an entry for each picker the
    // command will open, the cancelled one included.
    auto answer = answers_.front();
    answers_.pop_front();
    return answer;
  }
  std::deque<std::optional<std::filesystem::path>> answers_;
};

class DecisionCommandsTest : public DecisionEngineTest {
 protected:
  // Starts a managed child and answers its process id.
  std::uint32_t running_child() {
    // This error is the expected outcome: the call launches the child and returns without waiting
    // for it to become ready.
    EXPECT_EQ(ensure_decision_provider(true).error(), "DECISION_STARTING");
    return decision_provider_manager().child_pid_for_testing().value_or(0);
  }
  // Whether the recorded child was told to exit, seen with the managed settings in force again
  // (saved directly, so nothing drains it meanwhile).
  bool child_drained() {
    EXPECT_TRUE(save_decision_settings(core::read_decision_settings(kManaged).value()));
    const auto answer = ensure_decision_provider(false);
    // Either code proves the drain: the child may still be on its way out or already be gone,
    // depending on how quickly it exits.
    return !answer && (answer.error() == "DECISION_DRAINING" || answer.error() == "DECISION_IDLE");
  }
};

TEST_F(DecisionCommandsTest, OnlyAChangeTheProviderMustSeeDrainsIt) {
  ASSERT_TRUE(set_decision_settings({{"settings", kManaged}}));
  struct Case {
    const char* key;
    json value;
    bool drains;
  };
  // Each value differs from the one in kManaged, such as idleSeconds 60 against 0, because an
  // equal value would be no change and prove nothing. The first three rows leave the child alone,
  // the last three drain it.
  const std::vector<Case> cases = {
      {"profile", "performance", false}, {"autoToolRanking", false, false},
      {"visionIdleSeconds", 300, false}, {"idleSeconds", 60, true},
      {"automatic", false, true},        {"enabled", false, true},
  };
  for (const auto& c : cases) {
    // The reset comes before the settings are put back. The other way round, going back from a row
    // such as idleSeconds 60 would meet the previous row's child.
    decision_provider_manager().reset_for_testing();
    ASSERT_TRUE(set_decision_settings({{"settings", kManaged}}));
    const auto pid = running_child();
    const auto answer = set_decision_settings({{"settings", changed(kManaged, c.key, c.value)}});
    ASSERT_TRUE(answer) << answer.error();
    // The answer carries the settings after the change, so the window needs no second call to read
    // them.
    EXPECT_EQ((*answer)[c.key], c.value);
    if (c.drains) {
      EXPECT_TRUE(child_drained()) << c.key;
    } else {
      // The same process id is still recorded, so the child was not replaced either.
      EXPECT_EQ(decision_provider_manager().child_pid_for_testing(), pid) << c.key;
    }
  }
}

TEST_F(DecisionCommandsTest, ManagedWithoutAssetsIsRefusedBeforeAnythingIsWritten) {
  // The other assets stay configured, so one missing path is enough for the refusal.
  const ScopedEnv no_python("VELLUMO_DECISION_PYTHON", nullptr);
  EXPECT_EQ(set_decision_settings({{"settings", kManaged}}).error(),
            "Managed provider requires configured local Python, script, source and model paths.");
  // The settings file does not exist yet in this test, so its absence shows that the assets are
  // checked before the write.
  EXPECT_FALSE(std::filesystem::exists(local_app_data() / "Vellumo" / "decision-settings.json"));
  // Python is still unset here. With automatic off the same settings are accepted, so the assets
  // are required only for a managed provider.
  EXPECT_TRUE(set_decision_settings({{"settings", changed(kManaged, "automatic", false)}}));
  EXPECT_EQ((*get_decision_settings({}))["automatic"], false);
}

TEST_F(DecisionCommandsTest, AFailedSaveLeavesFileAndSettings) {
  ASSERT_TRUE(set_decision_settings({{"settings", kManaged}}));
  const auto before =
      vellumo::testing::read_text(local_app_data() / "Vellumo" / "decision-settings.json");
  // Lets the next durable write fail, so that the command has valid settings but cannot save them.
  platform::testing::fail_next_durable_write_at(platform::testing::DurableWriteStep::flush);
  EXPECT_FALSE(set_decision_settings({{"settings", changed(kManaged, "profile", "performance")}}));
  EXPECT_EQ(vellumo::testing::read_text(local_app_data() / "Vellumo" / "decision-settings.json"),
            before);
  // Settings taken over before the save would read performance here. Memory and file must both
  // stay on the earlier profile.
  EXPECT_EQ((*get_decision_settings({}))["profile"], "balanced");
}

TEST_F(DecisionCommandsTest, APickerCancelledAtTheSecondStepStoresNothing) {
  const auto assets_file = local_app_data() / "Vellumo" / "decision-assets.json";
  // Text that no successful pick would write, so any store at all would show in the last
  // comparison.
  vellumo::testing::write_text(assets_file, "old");
  ScriptedDialog dialog({std::filesystem::path(VELLUMO_FAKE_DECISION_PROVIDER), std::nullopt});
  // The star unwraps the answer first: a cancelled pick is a success holding false, not an error.
  EXPECT_EQ(*pick_decision_assets(dialog), false);
  // Two titles only: after the cancel at the checkout, the third picker is not opened.
  EXPECT_EQ(dialog.titles,
            (std::vector<std::string>{"Select isolated Python 3.12 executable",
                                      "Select reviewed Pemdra-Decide Git checkout"}));
  EXPECT_EQ(vellumo::testing::read_text(assets_file), "old");
}

TEST_F(DecisionCommandsTest, ASuccessfulPickStoresAndDrainsTheRunningProvider) {
  running_child();
  // The answers follow the order of the pickers: Python, then the checkout, then the model folder.
  ScriptedDialog dialog(
      {std::filesystem::path(VELLUMO_FAKE_DECISION_PROVIDER), assets_->source(), assets_->model()});
  EXPECT_EQ(*pick_decision_assets(dialog), true);
  EXPECT_TRUE(read_stored_decision_assets());
  EXPECT_TRUE(child_drained());
}

// The answer of an async command body, run to its end on an io_context of its own.
core::CommandAnswer run(boost::asio::awaitable<core::CommandAnswer> body) {
  // The coroutine does not start before io.run(), which returns once it has finished.
  boost::asio::io_context io;
  std::optional<core::CommandAnswer> answer;
  boost::asio::co_spawn(io, std::move(body), [&](std::exception_ptr failure, core::CommandAnswer a) {
    // Leaves through io.run(), so an exception in the command reaches the calling test and the
    // empty answer below is not read.
    if (failure) std::rethrow_exception(failure);
    answer = std::move(a);
  });
  io.run();
  return std::move(*answer);
}

TEST_F(DecisionCommandsTest, TheStatusShowsTheLeaseOwnerAndTheMainEngine) {
  core::RuntimeState state{core::RuntimeStateInit{}};
  {
    const ScopedEnv off("VELLUMO_DECISION_ENABLED", "0");
    decision_settings_store().forget_for_testing();
    // Held until the end of this block. The test itself has the lease and no provider does, so the
    // status can call it reserved but not name an owner.
    const auto held = engine::acquire_gpu_lease();
    ASSERT_EQ(held.state, engine::GpuLeaseState::acquired);
    const json status = *run(get_decision_status(state, {}));
    // A disabled provider is reported in the body under HTTP status 200, not as a failed request.
    EXPECT_EQ(status["health"], json::parse(R"({"http_status":200,"body":{"mode":"advisory",
                                   "profile":"balanced","status":"disabled"}})"));
    EXPECT_EQ(status["lease"], "reserved");
    EXPECT_EQ(status["owner"], "reserved-unknown");
    EXPECT_EQ(status["assets_ready"], true);
    EXPECT_EQ(status["metrics"]["requests"], 0);
  }
  decision_settings_store().forget_for_testing();
  // Marks the main model as loading. The status then gives that as the provider's reason, and the
  // lease from the block above has been released.
  state.load_busy.store(1);
  const json loading = *run(get_decision_status(state, {}));
  EXPECT_EQ(loading["main"], json::parse(R"({"loading":true,"ready":false,"active":false})"));
  EXPECT_EQ(loading["health"]["body"]["reason"], "MAIN_MODEL_LOADING");
  EXPECT_EQ(loading["owner"], "unreserved");
  EXPECT_TRUE(assets_->launches().empty()) << "the status never starts a provider";
}

TEST_F(DecisionCommandsTest, TheEngineTestStartsTheProviderAndIsAnsweredOnceItIsReady) {
  core::RuntimeState state{core::RuntimeStateInit{}};
  // The first call starts the provider and answers 503 at once, without waiting for it. The caller
  // has to ask again, as the loop below does.
  const json first = *run(test_decision_engine(state, {}));
  EXPECT_EQ(first["http_status"], 503);
  EXPECT_EQ(first["body"]["error"]["code"], "DECISION_STARTING");
  json later;
  EXPECT_TRUE(vellumo::testing::eventually([&] {
    // Every round makes a new call and overwrites later, so after the loop it holds the answer
    // with status 200.
    later = *run(test_decision_engine(state, {}));
    return later["http_status"] == 200;
  }));
  EXPECT_EQ(later["body"]["vellumo_decision"]["question_routes"]["q"]["route"],
            "system1_advisory");
}

TEST_F(DecisionCommandsTest, RouteRepliesAndTheShadowBlock) {
  EXPECT_EQ(route_reply_to_json({http::status::service_unavailable, {}, R"({"a":1})"}),
            json::parse(R"({"body":{"a":1},"http_status":503})"));
  // Text that is not JSON gives a null body, and the window still gets an answer object.
  EXPECT_EQ(route_reply_to_json({http::status::ok, {}, "not json"})["body"], nullptr);
  // The length is 8 × 1024 × 1024 + 1, one byte more than 8 MiB, and the body is null here too.
  EXPECT_EQ(route_reply_to_json({http::status::ok, {}, std::string(8'388'609, ' ')})["body"],
            nullptr);
  // Compares the whole object, so a key added, dropped or renamed fails as surely as a counter
  // that is not zero.
  EXPECT_EQ(route_shadow_status(),
            json::parse(R"({"mode":"shadow_only","candidate":"inkling2-mini-abliterated-apex",
              "candidate_enabled":true,"applied_routes":0,
              "pending_gates":["queue_fence","process_ownership","canary"],"general":0,
              "advanced":0,"ui_design":0,"visual_critique":0,"candidate_blocked":0,
              "would_route_if_admitted":0})"));
}

}  // namespace
}  // namespace vellumo::decision
