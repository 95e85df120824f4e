#pragma once
// The llama.cpp runtime step of a model load that has no engine: the engine already unpacked in
// the runtime folder, or the newest compatible release downloaded, verified and installed there.
#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>

#include "base/error.h"
#include "base/timing.h"
#include "catalog/runtime_package_extract.h"
#include "catalog/runtime_platform.h"

namespace vellumo::core {
class RuntimeState;
}

namespace vellumo::catalog {

// Whether the NVIDIA tools work (`nvidia_smi_available`). Blocking: run on the blocking pool.
using NvidiaProbe = std::function<bool()>;

struct RuntimeInstallOptions {
  NvidiaProbe nvidia_present;  // REQUIRES: callable
  Timing timing;
  std::uint64_t max_unpacked_bytes = kMaxUnpackedRuntimeBytes;  // all packages together
  // Whose packages are chosen and which engine file is looked for.
  const RuntimePlatform* platform = &this_runtime_platform();
};

// Answers the engine to launch, reporting "runtime-progress" through the state's app handle:
//  1. The runtime folder (runtime_dir()) is created ("Cannot create Vellumo runtime directory:
//     {error}"); an engine four levels deep in it at most is answered at once ("Runtime cache
//     hit" 94, "Using {path} — no download").
//  2. "Preparing runtime" 3; the release list from the state's `runtime_release_source`
//     (fetch_llama_releases, `timing.runtime_release_lookup`); `nvidia_present` asked on the
//     blocking pool; choose_runtime_release for the platform ("Could not find a compatible
//     {platform} llama.cpp runtime release."); "Installing runtime" 8 (selected_runtime_detail).
//  3. Every package of the plan must publish a SHA-256 digest ("llama.cpp package {name} has no
//     SHA-256 digest in its release; nothing was installed."). They are downloaded one after the
//     other (download_runtime_package, `timing.runtime_package_download` each, at most
//     `max_unpacked_bytes` unpacked in all) into a RuntimeStaging tree; the first failure ends
//     the step with its text and the later packages are not fetched.
//  4. The engine must be in the staged tree ("llama.cpp package {name} downloaded, but {engine}
//     was not found after extraction."); "runtime-version.txt" is written into it (a failure is
//     ignored); the tree replaces the runtime folder (RuntimeStaging::install); "Runtime ready"
//     94, "llama.cpp {tag} installed with {backend} backend"; the installed engine is answered.
// On every outcome the staging folder is deleted afterwards on the blocking pool; until the
// tree has replaced it, the runtime folder is not touched. Runs on the async run time and never
// blocks an io thread; holds no lock. A cancelled coroutine stops at its next await.
boost::asio::awaitable<Result<std::filesystem::path>> ensure_llama_runtime(
    std::shared_ptr<core::RuntimeState> state, RuntimeInstallOptions options);

}  // namespace vellumo::catalog
