// What the chat stages read of the shared state about a request's engine and backend: the last
// launch request, the backend in force and the BrambleDex guard reason.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "chat/gates/backend_route.h"
#include "chat/gates/brambledex_gate.h"
#include "chat/intake/last_launch_facts.h"
#include "core/runtime_state.h"
#include "core/settings/backend_config.h"
#include "engines/brambledex_probe.h"
#include "support/test_state.h"

namespace vellumo::chat {
namespace {

// Four readings are taken from one recorded launch request, then three of them again after the
// lock is poisoned. The expected columns are independent: a Moktal model is vision capable without
// a projector, and a recorded plain model sets nothing but the first column.
TEST(LastLaunchFacts, AnswerFromTheRecordedLaunchRequest) {
  struct Case {
    const char* name;
    // nullopt stands for a state in which no launch was recorded; all four readings then answer
    // false.
    std::optional<engine::LoadedModelRequest> launch;
    bool recorded;
    bool projector;
    // The model is recognised by its file name with the exact letter case. A Windows path with
    // backslashes matches, while the same name in lower case does not.
    bool pinned_qwen4;
    // Two ways lead to true: a projector path that is not empty, or a model path ending in
    // .MOKTAL. A projector path that is present but empty counts as no projector.
    bool vision_capable;
  };
  const Case cases[] = {
      {"nothing recorded", std::nullopt, false, false, false, false},
      {"plain model", engine::LoadedModelRequest{.model_path = "/m/tiny.gguf"}, true, false,
       false, false},
      {"pinned Qwen4 on Windows",
       engine::LoadedModelRequest{.model_path = "C:\\m\\Qwen4-35B-A3B-Uncensored-Q4_K_M.gguf"},
       true, false, true, false},
      {"pinned Qwen4 in other case",
       engine::LoadedModelRequest{.model_path = "/m/qwen4-35b-a3b-uncensored-q4_k_m.gguf"}, true,
       false, false, false},
      {"with a projector",
       engine::LoadedModelRequest{.model_path = "/m/vl.gguf",
                                  .vision_projector_path = "/m/mmproj.gguf"},
       true, true, false, true},
      {"with an empty projector path",
       engine::LoadedModelRequest{.model_path = "/m/vl.gguf", .vision_projector_path = ""}, true,
       false, false, false},
      {"Moktal candidate", engine::LoadedModelRequest{.model_path = "/m/candidate.MOKTAL"}, true,
       false, false, true},
  };
  for (const Case& c : cases) {
    // Several checks follow for one case, so the trace puts the case name into any failure message
    // among them.
    SCOPED_TRACE(c.name);
    core::RuntimeState state{vellumo::testing::with_request_queue()};
    // A failed set would leave the readings without their input. ASSERT_TRUE returns from the
    // whole test, so later cases are not run either.
    ASSERT_TRUE(state.last_model.set(c.launch));
    EXPECT_EQ(read_guard_has_value(state), c.recorded);
    EXPECT_EQ(last_launch_has_vision_projector(state), c.projector);
    EXPECT_EQ(last_model_is_pinned_qwen4(state), c.pinned_qwen4);
    EXPECT_EQ(engine_is_vision_capable(state), c.vision_capable);

    // From here the stored value cannot be read normally. The readings must then fall back to
    // false, even for the cases that gave true a moment ago, so a poisoned lock looks like no
    // recorded launch.
    state.last_model.poison_for_testing();
    EXPECT_FALSE(read_guard_has_value(state));
    EXPECT_FALSE(last_model_is_pinned_qwen4(state));
    EXPECT_FALSE(engine_is_vision_capable(state));
  }
}

// Two comparisons of different width are checked: backend_mode_key_unchanged looks at mode and API
// key, backend_route_unchanged at the base URL too. A changed model name leaves both true, since
// neither counts it as another route.
TEST(BackendRouteChange, ComparesTheBackendInForceWithTheSnapshot) {
  // The variants below are copies of this value with one field changed, so a false result can be
  // traced to that field.
  const core::BackendConfig snapshot{
      .mode = core::BackendMode::local, .base_url = "http://127.0.0.1:11440/v1", .api_key = "k1"};
  struct Case {
    const char* name;
    core::BackendConfig current;
    bool mode_key_unchanged;
    bool route_unchanged;
  };
  core::BackendConfig other_model = snapshot;
  other_model.model = "other-model";
  // The one variant that separates the two functions: mode and key still match, but the requests
  // would go to another port, so just the route counts as changed.
  core::BackendConfig other_base = snapshot;
  other_base.base_url = "http://127.0.0.1:11441/v1";
  core::BackendConfig other_key = snapshot;
  other_key.api_key = "k2";
  core::BackendConfig other_mode = snapshot;
  other_mode.mode = core::BackendMode::tandrel2;
  const Case cases[] = {
      {"same", snapshot, true, true},
      {"another model", other_model, true, true},
      {"another base", other_base, true, false},
      {"another key", other_key, false, false},
      {"another mode", other_mode, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    core::RuntimeState state{vellumo::testing::with_request_queue()};
    ASSERT_TRUE(state.backend_config.set(c.current));
    EXPECT_EQ(backend_mode_key_unchanged(state, snapshot), c.mode_key_unchanged);
    EXPECT_EQ(backend_route_unchanged(state, snapshot), c.route_unchanged);

    // With a poisoned lock both answers are false, also for the "same" case: a backend that cannot
    // be read is treated as changed, not as unchanged.
    state.backend_config.poison_for_testing();
    EXPECT_FALSE(backend_mode_key_unchanged(state, snapshot));
    EXPECT_FALSE(backend_route_unchanged(state, snapshot));
  }
}

// Two things must hold for true: the runner is ready, and its admission reason equals the
// remembered one, where absent on both sides counts as equal. The last case has equal reasons and
// still gives false because the runner is loading.
TEST(BrambleDexGuardReason, IsTheSameOnlyWhileTheRunnerIsReady) {
  const std::string cooling = "GPU_COOLING: 84C";
  struct Case {
    const char* name;
    engines::BrambleDexRuntimeStatus status;
    std::optional<std::string> remembered;
    bool same;
  };
  // The middle cases check the comparison in both directions: a remembered reason that is gone
  // now, and a present reason that was not remembered, are both a change.
  const Case cases[] = {
      {"both absent", {.phase = "ready", .ready = true}, std::nullopt, true},
      {"same reason", {.phase = "ready", .admission_reason = cooling, .ready = true}, cooling,
       true},
      {"reason cleared", {.phase = "ready", .ready = true}, cooling, false},
      {"new reason", {.phase = "ready", .admission_reason = cooling, .ready = true},
       std::nullopt, false},
      {"not ready", {.phase = "loading", .admission_reason = cooling}, cooling, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(same_guard_reason(c.status, c.remembered), c.same);
  }
}

}  // namespace
}  // namespace vellumo::chat
