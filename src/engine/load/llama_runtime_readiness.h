#pragma once
// The runtime readiness step of a full model load: the engine to launch, either the one the
// backend configuration names or the llama.cpp runtime of the catalog (installed on demand).
#include <boost/asio/awaitable.hpp>

#include <filesystem>
#include <memory>

#include "base/error.h"
#include "catalog/llama_runtime_install.h"

namespace vellumo::core {
class RuntimeState;
}

namespace vellumo::engine {

// Copies the backend configuration under its read lock (poisoned: "Config lock failed"). When
// resolve_llama_server_exe(`llamaServerPath`) finds an engine (the configured file, the
// environment's, the runtime folder, a backup, the application folder or PATH), reports
// "runtime-progress" "Using cached llama.cpp runtime" 94 "Found installed executable at {} —
// no runtime download" and answers it without touching the runtime folder or the network.
// Otherwise answers catalog::ensure_llama_runtime(state, install) with its texts.
// Runs on the async run time; the file check runs on the blocking pool.
boost::asio::awaitable<Result<std::filesystem::path>> ensure_llama_server_executable(
    std::shared_ptr<core::RuntimeState> state, catalog::RuntimeInstallOptions install);

}  // namespace vellumo::engine
