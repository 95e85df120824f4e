/*
 * Assembles the shared state from what start-up read, giving each lock the failure text its
 * callers report. The few methods here combine or advance its atomics without taking a field's
 * lock. On destruction the writers are closed before any field goes away.
 */
#include "core/runtime_state.h"

#include <utility>

namespace vellumo::core {

namespace {
constexpr std::uint32_t kInitialContextWindow = 65'536;
}  // namespace

RuntimeState::RuntimeState(RuntimeStateInit init)
    : continuity_store(std::move(init.continuity_store)),
      request_queue(std::move(init.request_queue)),
      http(std::move(init.http)),
      blocking(std::move(init.blocking)),
      executor(std::move(init.executor)),
      runtime_release_source(std::move(init.runtime_release_source)),
      answer_listeners(std::move(init.answer_listeners)),
      disk_free_bytes(std::move(init.disk_free_bytes)),
      physical_memory(std::move(init.physical_memory)),
      token_usage_writer(blocking),
      vgpu_settings_writer(blocking),
      backend_config("Config lock failed", std::move(init.backend_config)),
      selected_model("Model state lock failed"),
      context_window("Context state lock failed", kInitialContextWindow),
      llama_child("Runtime process lock failed"),
      moktal_candidate("Moktal candidate lock failed"),
      fenn4_child("Fenn4 process lock failed"),
      runtime_child("Runtime lock failed"),
      runtime_token("Maintenance lock failed"),
      maintenance_lease("Maintenance lock failed"),
      runtime_plan("Runtime plan lock failed"),
      loaded_model("Loaded model lock failed"),
      vgpu_config("Virtual GPU settings lock failed", std::move(init.vgpu_config)),
      vgpu_active("Virtual GPU active lock failed"),
      thermal("Thermal state lock failed"),
      last_model("Last model lock failed"),
      model_notice("Model notice lock failed"),
      session_snapshots("Session snapshot lock failed"),
      benchmarks("Virtual GPU benchmark lock failed", std::move(init.benchmarks)),
      prefix_table("Prefix table lock failed"),
      last_request_start_ms(init.start_time_ms),
      smart_prefix_status("Smart prefix status lock failed", engine::smart_prefix_status_default()),
      inference_log("Inference log lock failed"),
      app_handle("App handle lock failed"),
      vl_config("VL config lock failed", std::move(init.vl_config)),
      language_policy("Language settings lock failed", init.language_policy),
      engine_port(init.engine_port),
      smart_prefix_enabled(init.smart_prefix_enabled ? 1 : 0) {}

RuntimeState::~RuntimeState() {
  // Fields declared after the writers, such as vgpu_config and benchmarks, are destroyed before
  // them, so waiting for the writers' own destructors would be too late for queued writes that
  // read those fields.
  token_usage_writer.close();
  vgpu_settings_writer.close();
}

// Three separate loads, not one snapshot, so the bits may mix neighbouring moments. A loaded model
// with two requests in flight gives 0x100 | 0x10000 = 0x10100.
std::uint32_t RuntimeState::main_activity() const {
  std::uint32_t bits = 0;
  if (load_busy.load() != 0) {
    bits |= MainActivity::model_loading;
  }
  if (model_loaded.load(std::memory_order_relaxed) != 0) {
    bits |= MainActivity::model_loaded;
  }
  if (active_requests.load() > 0) {
    bits |= MainActivity::requests_active;
  }
  return bits;
}

// fetch_add answers the old value, hence the + 1: a counter at 0 gives "req-1", and concurrent
// callers get different numbers.
std::string RuntimeState::next_request_id() {
  return "req-" + std::to_string(request_counter.fetch_add(1) + 1);
}

std::uint64_t RuntimeState::take_log_id() { return next_log_id.fetch_add(1) + 1; }

// Claims the same byte that main_activity() reports as model_loading.
std::optional<LoadBusyClaim> RuntimeState::try_claim_load_busy() {
  return LoadBusyClaim::try_claim(load_busy);
}

}  // namespace vellumo::core
