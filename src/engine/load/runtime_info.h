#pragma once
// RuntimeInfo, the answer of get_runtime_info: where the API and the engine listen, the backend
// in force, the model state and the launch plan.
#include <cstdint>
#include <optional>
#include <string>

#include "core/records/runtime_plan.h"
#include "core/settings/backend_config.h"

namespace vellumo::engine {

// JSON keys, in this order: "publicApiBase", "internalLlamaBase", "backend", "selectedModel",
// "runningModel", "llamaServerFound", "contextWindow", "modelRunning", "modelReady",
// "modelLoadActive", "runtimePlan", "engineLogPath", "appVersion", "engineName",
// "buildRevision", "lastEventMs".
struct RuntimeInfo {
  std::string public_api_base;
  std::string internal_llama_base;
  core::BackendConfig backend;
  std::optional<std::string> selected_model;  // null while nothing is selected
  std::optional<std::string> running_model;   // null while no engine runs
  bool llama_server_found = false;
  std::uint32_t context_window = 0;
  bool model_running = false;
  bool model_ready = false;
  bool model_load_active = false;
  std::optional<RuntimePlan> runtime_plan;  // null before the first launch plan
  std::string engine_log_path;
  std::string app_version;
  std::string engine_name;
  std::optional<std::string> build_revision;  // null in this release
  std::uint64_t last_event_ms = 0;

  bool operator==(const RuntimeInfo&) const = default;
};

}  // namespace vellumo::engine
