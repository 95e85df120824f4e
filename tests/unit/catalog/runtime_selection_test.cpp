// The model choice and the runtime switch through the real command table: the gates over a state
// the test builds, the route and model files they write, and memory changing all or nothing.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <ostream>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/command_registry.h"
#include "catalog/runtime_selection.h"
#include "core/settings/backend_route_file.h"
#include "core/settings/path_text.h"
#include "platform/files/durable_file.h"
#include "platform/process/process.h"
#include "support/backend_route_text.h"
#include "support/file_text.h"
#include "support/queue_tickets.h"
#include "support/scripted_file_dialog.h"
#include "support/temp_app_data.h"
#include "support/test_state.h"

namespace vellumo::catalog {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::write_text;

constexpr const char* kBusy = "Wait for the active request or model operation to finish.";
constexpr std::uint16_t kEnginePort = 11440;

using EngineSlot = Guarded<std::optional<core::ChildProcessSlot>>;

// Public members: the refusal table's steps reach into the fixture.
class RuntimeSelectionTest : public testing::TempAppDataTest {
 public:
  void SetUp() override {
    TempAppDataTest::SetUp();
    runtime_.start();
    models_ = root() / "models";
    ASSERT_TRUE(state_.backend_config.set(
        core::BackendConfig{.mode = core::BackendMode::tandrel2, .llama_server_path = "/x/ls"}));
  }

  void TearDown() override {
    for (EngineSlot* slot : {&state_.llama_child, &state_.fenn4_child, &state_.runtime_child}) {
      (void)slot->with([](std::optional<core::ChildProcessSlot>& held) {
        if (held && held->process) {
          (void)held->process->kill_tree();
          (void)held->process->wait();
        }
      });
    }
    TempAppDataTest::TearDown();
  }

  // A GGUF file (or every shard of a split one) under the models folder; answers the path.
  fs::path model(const std::string& name, const std::string& bytes = "GGUF0123") {
    const fs::path path = models_ / name;
    write_text(path, bytes);
    return path;
  }

  // A test child recorded in `slot`: sleeping (running) or already ended.
  void record_child(EngineSlot& slot, bool running) {
    platform::ProcessSpec spec{.program = VELLUMO_TEST_CHILD,
                               .args = running ? std::vector<std::string>{"sleep", "600000"}
                                               : std::vector<std::string>{"exit", "0"}};
    auto child = platform::spawn_process(spec);
    ASSERT_TRUE(child) << child.error();
    if (!running) {
      ASSERT_TRUE((*child)->wait());
    }
    ASSERT_TRUE(slot.set(core::ChildProcessSlot{std::move(*child)}));
  }

  core::CommandAnswer choose(const std::optional<fs::path>& answer, bool allow_switch = false) {
    dialog_.answer = answer;
    return table_.invoke(context_, "choose_model", {{"allowCompatibilitySwitch", allow_switch}});
  }

  core::CommandAnswer select(bool enabled) {
    return table_.invoke(context_, "select_brambledex_runtime", {{"enabled", enabled}});
  }

  core::BackendConfig config() { return state_.backend_config.get().value(); }
  fs::path data_file(const char* name) const { return local_app_data() / "Vellumo" / name; }

  std::optional<api::QueuePermit> permit;
  std::optional<api::AdmissionPauseGuard> pause;

  core::AsyncRuntime runtime_{1, 1};
  core::RuntimeState state_{testing::with_request_queue(core::RuntimeStateInit{
      .engine_port = kEnginePort, .blocking = runtime_.blocking_executor()})};
  core::HfDownloadState hf_download_;
  core::AppUpdateState app_update_;
  testing::ScriptedFileDialog dialog_;
  core::CommandContext context_{state_, hf_download_, app_update_, runtime_, dialog_};
  const core::CommandTable table_ = app::build_command_table();
  fs::path models_;
};

std::string route_file(const std::string& mode, const std::string& base_url,
                       const std::string& model) {
  return "{\n  \"mode\": \"" + mode + "\",\n  \"baseUrl\": \"" + base_url + "\",\n  \"model\": \"" +
         model + "\",\n  \"runtimeSelectionVersion\": 1\n}";
}

TEST_F(RuntimeSelectionTest, ChoosingASplitModelAnswersBothShardsAndRoutesTheEngineToIt) {
  model("q-00002-of-00002.gguf", "GGUF-second-shard");
  const fs::path first = model("q-00001-of-00002.gguf", "GGUF-first");
  ASSERT_TRUE(state_.last_model.set(engine::LoadedModelRequest{.model_path = "/m/old.gguf"}));

  const auto answer = choose(first);

  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->dump(), nlohmann::ordered_json({{"path", core::path_to_utf8_lossy(first)},
                                                    {"name", "q-00001-of-00002.gguf"},
                                                    {"sizeBytes", 10 + 17}})
                                .dump());
  EXPECT_EQ(dialog_.asked_title, "Change main GGUF model");
  ASSERT_EQ(dialog_.asked_filters.size(), 1u);
  EXPECT_EQ(dialog_.asked_filters[0].name, "GGUF model");
  EXPECT_EQ(dialog_.asked_filters[0].extensions, std::vector<std::string>{"gguf"});
  EXPECT_EQ(dialog_.asked_start_folder, fs::path()) << "nothing selected yet";
  EXPECT_EQ(read_text(data_file("selected-model.txt")), core::path_to_utf8_lossy(first));
  EXPECT_EQ(read_text(data_file("backend-route.json")),
            route_file("tandrel2", "http://127.0.0.1:11440/v1", "q-00001-of-00002.gguf"));
  EXPECT_EQ(config().model, "q-00001-of-00002.gguf");
  EXPECT_EQ(config().llama_server_path, "/x/ls");
  EXPECT_EQ(state_.last_model.get().value(), std::nullopt);
  EXPECT_EQ(state_.runtime_change_counter.load(), 1u);
  EXPECT_EQ(state_.load_busy.load(), 0);

  ASSERT_TRUE(choose(std::nullopt));
  EXPECT_EQ(dialog_.asked_start_folder, models_) << "the selected model's folder";
}

TEST_F(RuntimeSelectionTest, CancellingTheDialogAnswersNullAndChangesNothing) {
  const auto answer = choose(std::nullopt);

  ASSERT_TRUE(answer) << answer.error();
  EXPECT_TRUE(answer->is_null());
  EXPECT_EQ(state_.runtime_change_counter.load(), 0u);
  EXPECT_FALSE(fs::exists(data_file("backend-route.json")));
}

// One refusal: what the test builds, the command it runs, and the text it answers (the whole
// text, or a part of it where the text holds a temporary path).
struct Refusal {
  const char* name;
  std::function<void(RuntimeSelectionTest&)> arrange;
  std::function<core::CommandAnswer(RuntimeSelectionTest&)> run;
  std::string text;
  bool dialog_opens = false;
  bool text_is_part = false;
};

void PrintTo(const Refusal& refusal, std::ostream* out) { *out << refusal.name; }

using T = RuntimeSelectionTest;

core::CommandAnswer choose_gguf(T& t) { return t.choose(t.model("m.gguf")); }
core::CommandAnswer select_brambledex(T& t) { return t.select(true); }
void pending_request(T& t) { t.permit = testing::admit_ticket(*t.state_.request_queue, "req-9"); }
void paused_admission(T& t) {
  auto guard = t.state_.request_queue->pause_admission_if_idle();
  ASSERT_TRUE(guard) << guard.error();
  t.pause.emplace(std::move(*guard));
}
void with_mode(T& t, core::BackendMode mode) {
  ASSERT_TRUE(t.state_.backend_config.set(core::BackendConfig{.mode = mode}));
}

const Refusal kRefusals[] = {
    {"pending request, choice", pending_request, choose_gguf, kBusy},
    {"pending request, switch", pending_request, select_brambledex, kBusy},
    {"paused admission, choice", paused_admission, choose_gguf, kBusy},
    {"paused admission, switch", paused_admission, select_brambledex, kBusy},
    {"request in flight", [](T& t) { t.state_.active_requests.store(1); }, select_brambledex,
     kBusy},
    {"model operation running", [](T& t) { t.state_.load_busy.store(1); }, choose_gguf,
     "Wait for the model load to finish."},
    {"model loaded", [](T& t) { t.state_.model_loaded.store(1); }, select_brambledex,
     "Unload the current model before choosing another model or runtime."},
    {"running engine child", [](T& t) { t.record_child(t.state_.llama_child, true); }, choose_gguf,
     "Unload the current runtime before choosing another model."},
    {"running BrambleDex child", [](T& t) { t.record_child(t.state_.runtime_child, true); },
     select_brambledex, "Unload the current runtime before choosing another model."},
    {"external mode", [](T& t) { with_mode(t, core::BackendMode::external); }, choose_gguf,
     "Select a local runtime before choosing a GGUF."},
    {"fenn4 mode", [](T& t) { with_mode(t, core::BackendMode::fenn4); }, choose_gguf,
     "Select a local runtime before choosing a GGUF."},
    {"poisoned engine slot", [](T& t) { t.state_.llama_child.poison_for_testing(); }, choose_gguf,
     "Runtime lock failed"},
    {"poisoned Fenn4 slot", [](T& t) { t.state_.fenn4_child.poison_for_testing(); },
     select_brambledex, "Runtime lock failed"},
    {"poisoned BrambleDex slot", [](T& t) { t.state_.runtime_child.poison_for_testing(); },
     select_brambledex, "Runtime lock failed"},
    {"poisoned configuration", [](T& t) { t.state_.backend_config.poison_for_testing(); },
     select_brambledex, "Config lock failed"},
    {"poisoned port", [](T& t) { t.state_.engine_port.poison_for_testing(); },
     [](T& t) { return t.select(false); }, "Port lock failed"},
    {"poisoned selected model", [](T& t) { t.state_.selected_model.poison_for_testing(); },
     choose_gguf, "Model state lock failed", true},
    {"poisoned runtime plan", [](T& t) { t.state_.runtime_plan.poison_for_testing(); }, choose_gguf,
     "Runtime plan lock failed", true},
    {"vision projector", [](T&) {}, [](T& t) { return t.choose(t.model("x/MMPROJ-x.gguf")); },
     "Choose the main GGUF, not a vision projector (mmproj).", true},
    {"MTP file", [](T&) {}, [](T& t) { return t.choose(t.model("mtp-q.gguf")); },
     "mtp-q.gguf is an MTP auxiliary GGUF (multi-token prediction), not a standalone chat model.",
     true, true},
    {"second of three shards", [](T&) {},
     [](T& t) {
       t.model("s-00001-of-00003.gguf");
       t.model("s-00003-of-00003.gguf");
       return t.choose(t.model("s-00002-of-00003.gguf"));
     },
     "This is shard 2 of 3. Select the first GGUF shard: ", true, true},
    {"runtime switched while the dialog was open",
     [](T& t) { t.dialog_.while_open = [&t] { ASSERT_TRUE(t.select(true)); }; }, choose_gguf,
     "Runtime changed while choosing the model. Please choose again.", true},
};

class RuntimeSelectionRefusalTest : public RuntimeSelectionTest,
                                    public ::testing::WithParamInterface<Refusal> {};

TEST_P(RuntimeSelectionRefusalTest, LeavesTheFlagFreeAndCountsNoChange) {
  const Refusal& refusal = GetParam();
  refusal.arrange(*this);
  const std::uint8_t busy = state_.load_busy.load();
  const bool switched_meanwhile = dialog_.while_open != nullptr;

  const auto answer = refusal.run(*this);

  ASSERT_FALSE(answer);
  if (refusal.text_is_part) {
    EXPECT_NE(answer.error().find(refusal.text), std::string::npos) << answer.error();
  } else {
    EXPECT_EQ(answer.error(), refusal.text);
  }
  EXPECT_EQ(dialog_.opened, refusal.dialog_opens ? 1 : 0);
  EXPECT_EQ(state_.load_busy.load(), busy) << "the flag is as the command found it";
  if (busy == 0) {
    EXPECT_TRUE(state_.try_claim_load_busy().has_value()) << "a load can start at once";
  }
  EXPECT_EQ(state_.runtime_change_counter.load(), switched_meanwhile ? 1u : 0u);
  EXPECT_FALSE(fs::exists(data_file("selected-model.txt")));
}

INSTANTIATE_TEST_SUITE_P(Table, RuntimeSelectionRefusalTest, ::testing::ValuesIn(kRefusals));

TEST_F(RuntimeSelectionTest, AnExitedFenn4ChildIsClearedAndTheChoiceMade) {
  record_child(state_.fenn4_child, false);

  ASSERT_TRUE(choose(model("m.gguf")));

  EXPECT_TRUE(state_.fenn4_child.with([](auto& slot) { return !slot.has_value(); }).value());
  EXPECT_EQ(state_.runtime_change_counter.load(), 1u);
}

TEST_F(RuntimeSelectionTest, OnBrambleDexAChoiceKeepsItsRouteUnlessTheSwitchIsAllowed) {
  for (const bool allow_switch : {false, true}) {
    SCOPED_TRACE(allow_switch);
    ASSERT_TRUE(state_.backend_config.set(core::brambledex_backend_config("/x/ls")));
    const fs::path path = model("m.gguf");

    ASSERT_TRUE(choose(path, allow_switch));

    EXPECT_EQ(state_.selected_model.get().value()->path, core::path_to_utf8_lossy(path));
    EXPECT_EQ(read_text(data_file("selected-model.txt")), core::path_to_utf8_lossy(path));
    EXPECT_EQ(read_text(data_file("backend-route.json")),
              allow_switch ? route_file("tandrel2", "http://127.0.0.1:11440/v1", "m.gguf")
                           : std::string(testing::kBrambleDexRouteFile));
    EXPECT_EQ(config().llama_server_path, "/x/ls");
  }
}

TEST_F(RuntimeSelectionTest, SwitchingToBrambleDexAndBackKeepsTheSelectedModel) {
  const engine::ModelFileInfo chosen{.path = "/m/a.gguf", .name = "a.gguf", .size_bytes = 4};
  ASSERT_TRUE(state_.selected_model.set(chosen));

  const auto to_brambledex = select(true);
  ASSERT_TRUE(to_brambledex) << to_brambledex.error();
  EXPECT_EQ(*to_brambledex, "BrambleDex selected. Click Load model to start.");
  EXPECT_EQ(read_text(data_file("backend-route.json")), testing::kBrambleDexRouteFile);

  const auto back = select(false);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, "llama.cpp selected. Click Load model to start.");
  EXPECT_EQ(read_text(data_file("backend-route.json")),
            route_file("tandrel2", "http://127.0.0.1:11440/v1", "local-model"));
  EXPECT_EQ(state_.selected_model.get().value(), std::optional(chosen));
  EXPECT_EQ(config().llama_server_path, "/x/ls");
  EXPECT_EQ(state_.runtime_change_counter.load(), 2u);
}

TEST_F(RuntimeSelectionTest, AFailedModelFileWritePutsTheOldRouteBack) {
  ASSERT_TRUE(select(true));
  const core::BackendConfig before = config();
  // The route is written first; the selected model's write is the second.
  platform::testing::fail_next_durable_write_at(platform::testing::DurableWriteStep::rename, 1);

  const auto answer = choose(model("m.gguf"), true);

  ASSERT_FALSE(answer);
  EXPECT_TRUE(answer.error().starts_with("Cannot save model selection: ")) << answer.error();
  EXPECT_EQ(read_text(data_file("backend-route.json")), testing::kBrambleDexRouteFile);
  EXPECT_EQ(config(), before);
  EXPECT_EQ(state_.selected_model.get().value(), std::nullopt);
  EXPECT_EQ(state_.runtime_change_counter.load(), 1u);
  EXPECT_TRUE(state_.try_claim_load_busy().has_value());
}

TEST(JoinRestoreError, NamesBothFailures) {
  EXPECT_EQ(join_restore_error("a", "b"), "a; cannot restore backend route: b");
}

TEST(BackendRouteForRuntime, OnlyTheExactIdGivesBrambleDex) {
  const core::BackendConfig current{.mode = core::BackendMode::external,
                                    .base_url = "http://h/v1",
                                    .api_key = "k",
                                    .model = "m",
                                    .llama_server_path = "/x/ls"};
  EXPECT_EQ(backend_route_for_runtime("brambledex", current),
            core::brambledex_backend_config("/x/ls"));
  for (const char* other : {"BrambleDex", "tandrel2", ""}) {
    const core::BackendConfig route = backend_route_for_runtime(other, current);
    EXPECT_EQ(route, (core::BackendConfig{.mode = core::BackendMode::tandrel2,
                                          .base_url = "http://127.0.0.1:11436/v1",
                                          .model = "local-model",
                                          .llama_server_path = "/x/ls"}))
        << other;
  }
}

}  // namespace
}  // namespace vellumo::catalog
