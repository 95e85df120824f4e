#pragma once
// The Fenn4 engine's installation and the command line it is started with.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "engines/engine_install_settings.h"
#include "platform/process/process.h"

namespace vellumo::engines {

// The four installation paths of the Fenn4 engine, each empty when not set.
struct Fenn4Install {
  std::filesystem::path executable;        // fenn4-infer.exe
  std::filesystem::path dexarn_dir;        // the Dexarn runtime, the engine's working folder
  std::filesystem::path cuda_toolkit_dir;  // CUDA_PATH, its bin folder first on PATH
  std::filesystem::path model_dir;         // holds "model.json"
};

Fenn4Install fenn4_install(const EngineInstallSettings& settings);

// The engine's 21 arguments: serve, the model folder, cuda:0, the Dexarn folder, "du=q4", a
// 65536-token context, port 8132, and four words passed through to the Dexarn runtime
// ("--resident-budget-gib" "8" "--vram-reserve-mib" "1536"). Pure.
std::vector<std::string> fenn4_arguments(const Fenn4Install& install);

// The engine's process: the program, its arguments, the Dexarn folder as working folder,
// CUDA_PATH set to the toolkit and PATH to "<toolkit>/bin<separator><inherited PATH>" (the
// inherited part empty when PATH is not set), no input, and both output streams appended to
// `log`. Pure.
platform::ProcessSpec fenn4_process_spec(const Fenn4Install& install,
                                         const std::optional<std::string>& inherited_path,
                                         const std::filesystem::path& log);

// The folder of fenn4-managed.log: "Vellumo" in %LOCALAPPDATA%, or in the Dexarn folder when
// LOCALAPPDATA is not set. Any thread.
std::filesystem::path fenn4_log_folder(const Fenn4Install& install);

}  // namespace vellumo::engines
