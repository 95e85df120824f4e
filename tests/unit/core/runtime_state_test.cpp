/*
 * Pins the starting values, id counters, activity bits, load claim and lock failure texts of
 * RuntimeState. Every test, and every row of a table, works on a state of its own built from
 * sample_init, so counters, claims and poisoned locks do not carry over. Lock-guarded fields
 * answer a result that may hold an error text, while the flags and counters read with load()
 * answer their number directly.
 */
#include "core/runtime_state.h"
#include "agents/continuity/continuity_store.h"
#include "support/test_state.h"

#include <functional>
#include <string>

#include <gtest/gtest.h>

namespace vellumo::core {
namespace {

// Sets just the fields that the first test reads back; everything else in RuntimeStateInit keeps
// its default. Changing a value here means changing the matching expectation there.
RuntimeStateInit sample_init() {
  RuntimeStateInit init;
  init.engine_port = 11440;
  init.backend_config.base_url = "http://127.0.0.1:11440/v1";
  init.benchmarks = {gpu::BenchmarkSample{.model = "a.gguf", .context = 4096}};
  init.vl_config.enabled = true;
  init.smart_prefix_enabled = false;
  init.start_time_ms = 1'700'000'000'000;
  init.continuity_store = std::make_shared<agents::ContinuityStore>("/data/continuity");
  return init;
}

TEST(RuntimeState, StartsWithTheValuesStartUpGaveAndTheTableDefaults) {
  RuntimeState state{vellumo::testing::with_request_queue(sample_init())};
  EXPECT_EQ(state.engine_port.read().value(), 11440);
  EXPECT_EQ(state.backend_config.get()->base_url, "http://127.0.0.1:11440/v1");
  EXPECT_EQ(state.benchmarks.get()->size(), 1u);
  EXPECT_TRUE(state.vl_config.get()->enabled);
  // The switch goes in as a bool but is kept as a number, so false reads back as 0.
  EXPECT_EQ(state.smart_prefix_enabled.load(), 0);
  // start_time_ms seeds this field, so before any request it holds the start time and not 0.
  EXPECT_EQ(state.last_request_start_ms.load(), 1'700'000'000'000u);
  EXPECT_EQ(state.continuity_store->folder(), "/data/continuity");
  // sample_init sets none of the fields checked from here on, so these expectations pin what a new
  // state holds by itself or gets from with_request_queue.
  EXPECT_EQ(state.context_window.get().value(), 65'536u);
  EXPECT_EQ(state.brambledex_batch_slots.load(), 1u);
  EXPECT_EQ(state.brambledex_slot_limit.load(), 1u);
  EXPECT_EQ(state.slot_restore_allowed.load(), 1);
  EXPECT_EQ(state.thermal.get().value(), gpu::ThermalState{});
  EXPECT_EQ(state.thermal.get()->tier, gpu::ThermalTier::normal);
  EXPECT_EQ(state.smart_prefix_status.get()->stage, "learning");
  EXPECT_EQ(state.smart_prefix_status.get()->detail,
            "Waiting for repeated system/developer instructions from real Hermes requests");
  // value() shows that the lock could be taken; the null inside it means that no handle is stored
  // yet.
  EXPECT_EQ(state.app_handle.get().value(), nullptr);
  EXPECT_EQ(state.model_load_gate.available(), 1u);
  EXPECT_NE(state.request_queue, nullptr);
  EXPECT_EQ(state.main_activity(), 0u);
}

TEST(RuntimeState, RequestAndLogIdsCountFromOneWithoutPadding) {
  RuntimeState state{vellumo::testing::with_request_queue(sample_init())};
  EXPECT_EQ(state.next_request_id(), "req-1");
  EXPECT_EQ(state.next_request_id(), "req-2");
  // The counter holds the last id handed out, not the next one. Log ids count separately: the
  // first is 1 although two request ids have already gone out.
  EXPECT_EQ(state.request_counter.load(), 2u);
  EXPECT_EQ(state.take_log_id(), 1u);
  EXPECT_EQ(state.take_log_id(), 2u);
}

// Loading contributes 0x1, a loaded model 0x100 and active requests 0x10000. The last row has two
// requests and still expects 0x1 + 0x100 + 0x10000 = 0x10101, so the request bit says that some
// request is active, not how many.
TEST(RuntimeState, MainActivityAddsTheBitsOfLoadModelAndRequests) {
  struct Case {
    std::uint8_t load_busy;
    std::uint8_t model_loaded;
    std::uint64_t active_requests;
    std::uint32_t expected;
  };
  const Case cases[] = {
      {0, 0, 0, 0x0},   {1, 0, 0, 0x1},     {0, 1, 0, 0x100},
      {0, 0, 1, 0x10000}, {1, 1, 2, 0x10101},
  };
  for (const Case& c : cases) {
    RuntimeState state{vellumo::testing::with_request_queue(sample_init())};
    state.load_busy = c.load_busy;
    state.model_loaded = c.model_loaded;
    state.active_requests = c.active_requests;
    // std::uint8_t streams as a character, so both flags are cast to int to be readable in the
    // failure text.
    EXPECT_EQ(state.main_activity(), c.expected)
        << int(c.load_busy) << int(c.model_loaded) << c.active_requests;
  }
}

// The claim owns the busy flag for as long as it lives: taking it sets load_busy to 1, and
// destroying it sets load_busy back to 0. A second attempt in between answers an empty optional
// and does not wait.
TEST(RuntimeState, LoadBusyAdmitsOneClaimUntilItIsDropped) {
  RuntimeState state{vellumo::testing::with_request_queue(sample_init())};
  {
    auto first = state.try_claim_load_busy();
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(state.main_activity() & MainActivity::model_loading, MainActivity::model_loading);
    EXPECT_FALSE(state.try_claim_load_busy().has_value());
    // Moving out of *first leaves the optional engaged, so the reset below really does destroy a
    // moved-from claim. If that destructor cleared the flag, a second load could start while moved
    // still holds the claim.
    auto moved = std::move(*first);
    first.reset();  // the moved-from claim clears nothing
    EXPECT_EQ(state.load_busy.load(), 1);
  }
  // moved went out of scope at the closing brace, and that is what released the flag.
  EXPECT_EQ(state.load_busy.load(), 0);
  EXPECT_TRUE(state.try_claim_load_busy().has_value());
}

// Each field with a failure text reports it once poisoned; its neighbours stay usable.
TEST(RuntimeState, PoisonedFieldReportsItsOwnFailureText) {
  // text is both the expected error and the trace label. poison and use are separate so that one
  // field can appear with different operations: engine_port has two rows, because read and write
  // report different texts for the same lock.
  struct Case {
    const char* text;
    std::function<void(RuntimeState&)> poison;
    std::function<std::string(RuntimeState&)> use;
  };
  // Success maps to an empty string, so a row whose lock did not fail shows up as a text mismatch,
  // and error() is not called on a successful result.
  const auto error_of = [](const auto& result) { return result ? std::string() : result.error(); };
  // The use lambdas capture error_of by reference, so it has to be declared before this table and
  // outlive it. Fields reached through with() get a callback that does nothing, since only the
  // result of taking the lock matters.
  const Case cases[] = {
      {"Config lock failed", [](RuntimeState& s) { s.backend_config.poison_for_testing(); },
       [&](RuntimeState& s) { return error_of(s.backend_config.get()); }},
      {"Model state lock failed", [](RuntimeState& s) { s.selected_model.poison_for_testing(); },
       [&](RuntimeState& s) { return error_of(s.selected_model.get()); }},
      {"Context state lock failed", [](RuntimeState& s) { s.context_window.poison_for_testing(); },
       [&](RuntimeState& s) { return error_of(s.context_window.set(4096)); }},
      {"Runtime process lock failed", [](RuntimeState& s) { s.llama_child.poison_for_testing(); },
       [&](RuntimeState& s) { return error_of(s.llama_child.with([](auto&) {})); }},
      {"Fenn4 process lock failed", [](RuntimeState& s) { s.fenn4_child.poison_for_testing(); },
       [&](RuntimeState& s) { return error_of(s.fenn4_child.with([](auto&) {})); }},
      {"Runtime lock failed", [](RuntimeState& s) { s.runtime_child.poison_for_testing(); },
       [&](RuntimeState& s) { return error_of(s.runtime_child.with([](auto&) {})); }},
      {"Maintenance lock failed", [](RuntimeState& s) { s.maintenance_lease.poison_for_testing(); },
       [&](RuntimeState& s) { return error_of(s.maintenance_lease.get()); }},
      {"Runtime plan lock failed", [](RuntimeState& s) { s.runtime_plan.poison_for_testing(); },
       [&](RuntimeState& s) { return error_of(s.runtime_plan.get()); }},
      {"Loaded model lock failed", [](RuntimeState& s) { s.loaded_model.poison_for_testing(); },
       [&](RuntimeState& s) { return error_of(s.loaded_model.get()); }},
      {"Virtual GPU settings lock failed", [](RuntimeState& s) { s.vgpu_config.poison_for_testing(); },
       [&](RuntimeState& s) { return error_of(s.vgpu_config.get()); }},
      {"Virtual GPU active lock failed", [](RuntimeState& s) { s.vgpu_active.poison_for_testing(); },
       [&](RuntimeState& s) { return error_of(s.vgpu_active.get()); }},
      {"Last model lock failed", [](RuntimeState& s) { s.last_model.poison_for_testing(); },
       [&](RuntimeState& s) { return error_of(s.last_model.get()); }},
      {"Virtual GPU benchmark lock failed", [](RuntimeState& s) { s.benchmarks.poison_for_testing(); },
       [&](RuntimeState& s) { return error_of(s.benchmarks.get()); }},
      {"Inference log lock failed", [](RuntimeState& s) { s.inference_log.poison_for_testing(); },
       [&](RuntimeState& s) { return error_of(s.inference_log.with([](auto&) {})); }},
      {"VL config lock failed", [](RuntimeState& s) { s.vl_config.poison_for_testing(); },
       [&](RuntimeState& s) { return error_of(s.vl_config.get()); }},
      {"Language settings lock failed", [](RuntimeState& s) { s.language_policy.poison_for_testing(); },
       [&](RuntimeState& s) { return error_of(s.language_policy.get()); }},
      {"Runtime port lock failed", [](RuntimeState& s) { s.engine_port.poison_for_testing(); },
       [&](RuntimeState& s) { return error_of(s.engine_port.read()); }},
      {"Runtime port state lock failed", [](RuntimeState& s) { s.engine_port.poison_for_testing(); },
       [&](RuntimeState& s) { return error_of(s.engine_port.write(11441)); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    RuntimeState state{vellumo::testing::with_request_queue(sample_init())};
    c.poison(state);
    EXPECT_EQ(c.use(state), c.text);
    EXPECT_EQ(state.next_request_id(), "req-1");
    // model_notice has no row in the table, so it is never the poisoned field and can stand for
    // the neighbours each time.
    EXPECT_TRUE(state.model_notice.get().has_value());
  }
}

}  // namespace
}  // namespace vellumo::core
