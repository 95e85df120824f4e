/*
 * Checks how emit_runtime_progress turns a stage, a percentage and a detail text into one event on
 * the sink held in state.app_handle. The state-based tests build a RuntimeState, store a recorder
 * as the handle, emit, and then read back what the recorder kept. Without a usable handle the
 * emitter returns quietly, so callers may report progress at any point in the run.
 */
#include "core/runtime_progress.h"

#include <memory>

#include <gtest/gtest.h>

#include "base/clock.h"
#include "core/runtime_state.h"
#include "support/recording_event_sink.h"
#include "support/test_state.h"

namespace vellumo::core {
namespace {

using vellumo::testing::RecordingEventSink;

// An event emitted without a handle is dropped, not kept for a handle stored later, and a
// handle no longer stored gets nothing: the recorder sees only what was emitted while it was
// the handle.
TEST(RuntimeProgress, NothingIsSentBeforeTheHandleIsStored) {
  RuntimeState state{vellumo::testing::with_request_queue()};
  emit_runtime_progress(state, "model_load", 10, "Starting");

  auto recorder = std::make_shared<RecordingEventSink>();
  ASSERT_TRUE(state.app_handle.set(recorder).has_value());
  emit_runtime_progress(state, "ready", 100, "Model ready");
  // Storing null takes the recorder out of the state; the local shared_ptr keeps it alive for the
  // checks below.
  ASSERT_TRUE(state.app_handle.set(nullptr).has_value());
  emit_runtime_progress(state, "unload", 0, "Stopping");

  const auto events = recorder->events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].payload["stage"], "ready");
}

TEST(RuntimeProgress, SendsTheEventWithItsKeysInOrder) {
  RuntimeState state{vellumo::testing::with_request_queue()};
  auto recorder = std::make_shared<RecordingEventSink>();
  ASSERT_TRUE(state.app_handle.set(recorder).has_value());

  // The two clock reads bracket both emits, so updatedAt is checked as a range. The bounds are
  // inclusive because an emit can fall in the same millisecond as a read.
  const auto before = now_epoch_ms();
  emit_runtime_progress(state, "model_load", 42, "Loading tensors");
  emit_runtime_progress(state, "ready", 100, std::string("Model ready"));
  const auto after = now_epoch_ms();

  const auto events = recorder->events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].name, "runtime-progress");
  const auto& payload = events[0].payload;
  // Looking keys up by name would pass in any order, so the order is taken by iterating.
  std::vector<std::string> keys;
  for (const auto& [key, value] : payload.items()) {
    keys.push_back(key);
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"stage", "percent", "detail", "updatedAt"}));
  EXPECT_EQ(payload["stage"], "model_load");
  EXPECT_EQ(payload["percent"], 42);
  EXPECT_EQ(payload["detail"], "Loading tensors");
  EXPECT_GE(payload["updatedAt"].get<std::uint64_t>(), before);
  EXPECT_LE(payload["updatedAt"].get<std::uint64_t>(), after);
  EXPECT_EQ(events[1].payload["stage"], "ready");
}

TEST(RuntimeProgress, PoisonedHandleLockSendsNothingAndDoesNotFail) {
  RuntimeState state{vellumo::testing::with_request_queue()};
  auto recorder = std::make_shared<RecordingEventSink>();
  ASSERT_TRUE(state.app_handle.set(recorder).has_value());
  state.app_handle.poison_for_testing();
  emit_runtime_progress(state, "model_load", 1, "x");
  EXPECT_TRUE(recorder->events().empty());
}

TEST(RuntimeProgress, PayloadSerialisesCompactlyInDeclaredOrder) {
  // A percent of 255 comes out as 255: the serialiser does not clamp to 100.
  const RuntimeProgress progress{.stage = "download", .percent = 255, .detail = "d", .updated_at = 7};
  EXPECT_EQ(runtime_progress_json(progress).dump(),
            R"({"stage":"download","percent":255,"detail":"d","updatedAt":7})");
}

}  // namespace
}  // namespace vellumo::core
