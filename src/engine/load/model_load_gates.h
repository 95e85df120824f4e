#pragma once
// The steps of a model load before anything is changed: the GPU profile, the vision
// projector, the reuse of a running engine and the safety gates.
#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "base/error.h"
#include "core/records/launch_request.h"
#include "core/records/vgpu_config.h"
#include "engine/model_files/model_file_info.h"
#include "engine/plan/speculative_decoding.h"

namespace vellumo::core {
class RuntimeState;
}

namespace vellumo::engine {

// The GPU profile of a load and what it was chosen from.
struct LoadGpuChoice {
  std::string profile;     // "single", "hybrid", "cpu-ram", "gtx-ram" or a configured mode
  gpu::VgpuConfig config;  // copied at entry
  bool cool_split_at_entry = false;
  std::uint8_t launch_mode_override = 0;
};

// The effective GPU mode: the thermal override, the automatic choice for "auto" (which may
// set coolSplitActive), else the configured mode. Error: "Virtual GPU settings lock failed".
boost::asio::awaitable<Result<LoadGpuChoice>> choose_load_gpu_profile(
    std::shared_ptr<core::RuntimeState> state, std::string model_name, std::uint32_t context);

// No local projector while the outside Vision provider is enabled; else the projector beside
// the model, if any (its failure text).
Result<std::optional<std::filesystem::path>> load_vision_projector(
    core::RuntimeState& state, const std::filesystem::path& model);

// Whether `loaded` describes exactly the launch `wanted` (paths compared component by
// component, texts byte for byte). False without a loaded launch. Pure.
bool same_launch_config(const std::optional<LoadedModelRequest>& loaded,
                        const LoadedModelRequest& wanted);

// The reuse text when the same launch runs with a live child answering /health 2xx within
// 3 s (reported "Reusing running model" 100 and logged "model_reused"); none when a full load
// is needed. Errors: "Loaded model lock failed", "Runtime process lock failed", "Runtime port
// lock failed".
boost::asio::awaitable<Result<std::optional<std::string>>> reuse_running_engine(
    std::shared_ptr<core::RuntimeState> state, LoadedModelRequest identity, std::string request_id);

// What the gates have measured of the files.
struct LoadFacts {
  std::uint64_t model_bytes = 0;
  std::optional<DraftSpec> draft;
  ModelFileInfo model;
};

// The gates, in order, after "Reading saved GGUF" 2: parallel change pending, P100 cooling,
// the GGUF check, the Nemotron split headroom, the draft settings, the model file record,
// the hybrid requirements and the thermal admission. Each refusal answers its text.
// An MTP sidecar also needs an engine whose --help advertises it.
boost::asio::awaitable<Result<LoadFacts>> check_load_gates(
    std::shared_ptr<core::RuntimeState> state, LoadedModelRequest identity, LoadGpuChoice choice);

}  // namespace vellumo::engine
