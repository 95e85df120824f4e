/*
 * Builds the state that the rest of the application shares. start_core() gathers the settings into
 * a core::RuntimeStateInit, constructs core::RuntimeState from it, and only then merges the saved
 * backend route, because that step reads the port and replaces the configuration through the
 * state's own locks. The StartupWrites value steers both the settings reading and the route step.
 */
#include "app/startup.h"

#include <utility>

#include "agents/continuity.h"
#include "agents/continuity/continuity_store.h"
#include "api/queue/request_queue.h"
#include "api/routes/token_usage_ledger.h"
#include "app/startup_backend_route.h"
#include "base/clock.h"
#include "chat/rewriting/language_policy_file.h"
#include "chat/vision/vl_settings_file.h"
#include "core/diagnostics.h"
#include "core/settings/backend_route_file.h"
#include "core/startup_panic.h"
#include "engine/kv_cache/smart_prefix_settings_file.h"
#include "engine/process/engine_port.h"
#include "gpu/vgpu_settings_file.h"
#include "gpu/vgpu_settings_state.h"

namespace vellumo::app {

namespace {

// The engine port when no port of the range binds.
constexpr std::uint16_t kFallbackEnginePort = engine::kFirstEnginePort;

std::shared_ptr<HttpClient> build_shared_http_client(core::AsyncRuntime& runtime,
                                                     const Timing& timing) {
  auto http = HttpClient::create(runtime.io_executors(),
                                 HttpClientOptions{.connect_timeout = timing.http_connect_timeout});
  // startup_panic() does not return, so the dereference below is reached only with a client in
  // hand.
  if (!http) {
    core::startup_panic("failed to build HTTP client", http.error());
  }
  return std::move(*http);
}

// Only the address depends on the port; the other fields keep their defaults until the saved route
// is merged in.
core::BackendConfig default_backend_on_port(std::uint16_t port) {
  core::BackendConfig config = core::default_backend_config();
  config.base_url = core::engine_base_url(port);
  return config;
}

// The continuity store's folder; empty when even the private temporary folder is unusable, so
// the store's saves fail there instead of landing relative to the working folder.
std::filesystem::path continuity_store_dir() {
  auto dir = agents::continuity_data_dir();
  return dir ? std::move(*dir) : std::filesystem::path();
}

// Everything core::RuntimeState is built from, read in start-up's order. The model-load gate, the
// smart-prefix status and the inference log ring are built with the state.
core::RuntimeStateInit read_initial_settings(core::AsyncRuntime& runtime, StartupWrites writes,
                                             const Timing& timing) {
  core::RuntimeStateInit init;
  // Must come before the backend configuration below, which builds its base_url from this port:
  // when no port binds, both the state's port and that address use 11436.
  init.engine_port = engine::pick_free_engine_port().value_or(kFallbackEnginePort);
  auto vgpu = writes == StartupWrites::all ? gpu::load_vgpu_settings() : gpu::read_vgpu_settings();
  init.vgpu_config = std::move(vgpu.config);
  init.benchmarks = std::move(vgpu.benchmarks);
  init.backend_config = default_backend_on_port(init.engine_port);
  init.language_policy = chat::parse_language_policy(chat::language_policy_path());
  init.smart_prefix_enabled = engine::load_smart_prefix_enabled();
  // Marks this point, not the launch of the process: the port pick and the file reads above are
  // already over.
  init.start_time_ms = now_epoch_ms();
  init.continuity_store = std::make_shared<agents::ContinuityStore>(continuity_store_dir());
  init.http = build_shared_http_client(runtime, timing);
  init.blocking = runtime.blocking_executor();
  init.executor = runtime.executor();
  init.vl_config = chat::load_vl_settings();
  init.answer_listeners = {api::token_usage_listener(), gpu::benchmark_listener()};
  init.request_queue = std::make_shared<api::RequestQueue>();
  return init;
}

}  // namespace

ManagedStates start_core(core::AsyncRuntime& runtime, StartupWrites writes, const Timing& timing) {
  const bool write = writes == StartupWrites::all;
  if (write) {
    // Comes before any setting is read, so a start that later aborts on the HTTP client has
    // already made this call.
    core::record_diagnostic_event("desktop_started", nlohmann::json::object());
  }
  auto state = std::make_shared<core::RuntimeState>(read_initial_settings(runtime, writes, timing));
  // Both branches put the merged route into the state itself, so the configuration they return is
  // ignored; they differ only in writing the file back.
  if (write) {
    normalize_startup_backend_route(*state);
  } else {
    merge_saved_backend_route(*state);
  }
  return ManagedStates{.state = std::move(state),
                       .hf_download = std::make_shared<core::HfDownloadState>(),
                       .app_update = std::make_shared<core::AppUpdateState>()};
}

}  // namespace vellumo::app
