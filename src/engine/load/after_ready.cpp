/*
 * Turns an engine that answers into the application's loaded model. finish_ready_engine first
 * checks the reported context, then publishes the engine in the shared state, and only then
 * records it in the log, the status and the saved files. The prefix seed depends on that order,
 * because it reads the generation that publishing has just advanced. report_model_ready is
 * separate so that the caller can do more work before progress reaches 100.
 */
#include "engine/load/after_ready.h"

#include <fmt/format.h>

#include <chrono>

#include "agents/harness_runtime_prompt.h"
#include "base/clock.h"
#include "core/inference_log/inference_log.h"
#include "core/runtime_progress.h"
#include "core/runtime_state.h"
#include "core/settings/path_text.h"
#include "engine/kv_cache/prefix_table.h"
#include "engine/kv_cache/smart_prefix_request.h"
#include "engine/load/context_cap.h"
#include "engine/load/last_model_file.h"
#include "engine/load/readiness_wait.h"
#include "engine/plan/nemotron_cpu_profile.h"
#include "engine/process/engine_log_tail.h"

namespace vellumo::engine {

namespace {

constexpr const char* kApiAddress = "http://127.0.0.1:11435/v1";

// Only the presence of the note matters here, not its text. With 32768 reported and 65536
// requested, a note gives "Effective context 32768 (requested 65536; GGUF training cap)".
std::string context_text(const ReadyEngine& ready, const std::optional<std::string>& note) {
  return note ? fmt::format("Effective context {} (requested {}; GGUF training cap)",
                            ready.reported_context, ready.context)
              : fmt::format("Context {}", ready.reported_context);
}

// Each store can fail on its lock, and the first failure returns before the loaded flag is set or
// the generation advances.
Result<void> publish_loaded(core::RuntimeState& state, const ReadyEngine& ready) {
  if (!state.context_window.set(ready.reported_context)) {
    return fail("Context state lock failed");
  }
  if (!state.loaded_model.set(ready.launch)) {
    return fail("Loaded model lock failed");
  }
  if (!state.vgpu_active.set(ready.launch_profile)) {
    return fail("Virtual GPU active lock failed");
  }
  state.model_loaded.store(1, std::memory_order_relaxed);
  state.runtime_generation.fetch_add(1);
  return {};
}

// Seeds the prefix table with the synthetic system prefix of a Tandrel² Nemotron CPU + RAM
// launch, so the idle prefill warms it before the first request; whether it was taken.
bool seed_system_prefix(core::RuntimeState& state, const ReadyEngine& ready) {
  const auto config = state.backend_config.get();
  // All conditions must hold: the feature is on, the profile is "cpu-ram", the model matches the
  // Nemotron CPU profile at the reported context, and the mode is tandrel2. An unreadable
  // configuration counts as a mismatch.
  if (state.smart_prefix_enabled.load(std::memory_order_relaxed) == 0 || !ready.launch_profile ||
      ready.launch_profile->profile != "cpu-ram" ||
      !is_nemotron74b_cpu_profile(core::path_from_utf8(ready.launch.model_path),
                                  ready.model.size_bytes, ready.reported_context) ||
      !config || config->mode != core::BackendMode::tandrel2) {
    return false;
  }
  // The single user message "." is synthetic, so no user text enters the seeded prefix.
  const auto messages = agents::inject_harness_runtime_prompt(
      nlohmann::json::array({{{"role", "user"}, {"content", "."}}}));
  if (!messages) {
    return false;
  }
  auto candidate = build_smart_prefix_request(nlohmann::json{{"messages", *messages}},
                                              ready.model.name, ready.reported_context);
  // The generation is read after publish_loaded advanced it, which ties the seed to the engine
  // that has just become ready.
  return seed_prefix_table(std::move(candidate), state, state.runtime_generation.load()) ==
         PrefixSeed::pushed;
}

void record_ready(core::RuntimeState& state, const ReadyEngine& ready) {
  // Seeding comes before the status write because its outcome decides between "queued" and
  // "waiting".
  const bool queued = seed_system_prefix(state, ready);
  (void)state.smart_prefix_status.write([queued](SmartPrefixStatus& status) {
    status.stage = queued ? "queued" : "waiting";
    status.detail =
        queued ? "Idle CPU/RAM system-prefix prefill queued; synthetic prompt only, no user data"
               : "Checking whether a repeated Hermes prefix was learned in memory";
  });
  core::InferenceLogEntry entry(ready.request_id, core::LogLevel::success, "model_ready",
                                fmt::format("llama.cpp ready on port {} • context {}",
                                            ready.engine.port, ready.reported_context));
  entry.model = ready.model.name;
  // Counted from the engine's start on the steady clock, so changes to the system time do not
  // distort it.
  entry.elapsed_ms =
      static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now() - ready.engine.started)
                                     .count());
  entry.context_window = ready.reported_context;
  core::push_inference_event(state, std::move(entry));
  state.last_request_end_ms.store(now_epoch_ms(), std::memory_order_relaxed);
  (void)state.last_model.set(ready.launch);
  save_last_model_request(ready.launch);
  const auto path = core::path_from_utf8(ready.launch.model_path);
  std::error_code error;
  // A failed size query does not undo the load; the selection is then stored with size 0.
  const auto size = std::filesystem::file_size(path, error);
  const auto name = core::path_to_utf8_lossy(path.filename());
  (void)state.selected_model.set(
      ModelFileInfo{.path = ready.launch.model_path,
                    .name = name.empty() ? ready.launch.model_path : name,
                    .size_bytes = error ? 0 : size});
}

}  // namespace

Result<std::string> finish_ready_engine(core::RuntimeState& state, const ReadyEngine& ready) {
  // An unreadable log becomes empty text. A reduced context then cannot be confirmed as a training
  // cap and ends as a mismatch error.
  const auto lines = read_engine_log_tail(ready.engine.log_path, 120).value_or(std::string());
  auto note =
      check_context_cap(ready.total_context, ready.plan_slots, ready.reported_context, lines);
  // An unexplained context stops the engine before anything is published, so the state never names
  // it as loaded.
  if (!note) {
    stop_engine_child(state);
    return fail(fmt::format("{} Engine log: {}", note.error(),
                            core::path_to_utf8_lossy(ready.engine.log_path)));
  }
  // The outer result says whether the check passed, the inner optional whether the model was
  // capped. A capped model is still published after this warning.
  if (*note) {
    auto entry = core::InferenceLogEntry::warning(ready.request_id, "context_capped", **note);
    entry.model = ready.model.name;
    entry.context_window = ready.reported_context;
    core::push_inference_event(state, std::move(entry));
  }
  if (auto published = publish_loaded(state, ready); !published) {
    return fail(published.error());
  }
  record_ready(state, ready);
  return context_text(ready, *note);
}

std::string report_model_ready(core::RuntimeState& state, const std::string& context_text) {
  core::emit_runtime_progress(state, "Model ready", 100,
                              fmt::format("{} · OpenAI API: {}", context_text, kApiAddress));
  return fmt::format("Model loaded. {}. OpenAI API: {}", context_text, kApiAddress);
}

}  // namespace vellumo::engine
