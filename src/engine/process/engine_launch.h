#pragma once
// Starting llama-server for a finished launch plan: port, engine log, command, spawn.
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "base/error.h"
#include "engine/model_files/model_file_info.h"
#include "engine/plan/engine_launch_args.h"

namespace vellumo::core {
class RuntimeState;
}

namespace vellumo::engine {

// The engine a launch started.
struct LaunchedEngine {
  std::uint32_t pid = 0;
  std::uint16_t port = 0;
  std::filesystem::path log_path;
  std::chrono::steady_clock::time_point started;
};

// Clears the model-ready flag, reports "Starting model" 95, picks the engine port
// (pick_free_engine_port, written into the state's engine port), empties the engine log and
// starts build_engine_command(`inputs`) with that port, the disk-cache pilot's flags (its note
// logged at "disk_cache_trial") and the slot folder when the slot cache is on, and with
// standard output and error into the log. The spawn happens under the engine child lock with the
// load epoch checked again; a child still recorded there is first stopped and reaped with
// stop_managed_llama_server, whose error text ends the launch. Then logs "engine_start" and
// points the model selection and the backend configuration at the engine.
// Errors: "Model load cancelled before engine launch.", the port pick's text, "Runtime port
// state lock failed", "Cannot create llama-server log: <error>", "Runtime process lock
// failed", "Failed to start llama-server: <error>", "Model state lock failed", "Config lock
// failed". Runs on the async run time; the spawn and the stop run on the blocking pool.
boost::asio::awaitable<Result<LaunchedEngine>> launch_engine(
    std::shared_ptr<core::RuntimeState> state, EngineLaunchInputs inputs, ModelFileInfo model,
    std::uint64_t load_epoch, std::string request_id);

}  // namespace vellumo::engine
