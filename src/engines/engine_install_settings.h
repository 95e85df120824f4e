#pragma once
// Where the outside engines are installed: the file "engine-install.json" in the application's
// data folder, one JSON object whose keys are all optional:
//   "runnerInterpreter"  the Python executable that runs the BrambleDex runner
//   "resourceDir"        the folder of the resources installed with the application
//   "fenn4ExecutablePath" the Fenn4 engine program (fenn4-infer.exe)
//   "dexarnDir"          the Dexarn runtime folder, the Fenn4 engine's working folder
//   "cudaToolkitDir"     the CUDA toolkit folder the Fenn4 engine runs with
//   "fenn4ModelDir"      the folder of the Fenn4 model (holds "model.json")
//   "moktalModelsRoot"   the staged Moktal folder, searched for "moktal-all-*" engines
//   "moktalCandidateModelDir" the folder of the Moktal candidate's model file
//   "moktalRuntimeDir"   the folder of the staged Moktal runtime archive and its marker
// Read with the strict settings reader (unknown keys ignored, a repeated key or a value that is
// not a text refuses the whole file); a file that is missing or fails to decode counts as
// absent, so every key takes its default.
#include <filesystem>
#include <optional>

#include "base/error.h"

namespace vellumo::engines {

struct EngineInstallSettings {
  std::optional<std::filesystem::path> runner_interpreter;  // "runnerInterpreter"
  std::optional<std::filesystem::path> resource_dir;        // "resourceDir"
  std::optional<std::filesystem::path> fenn4_executable_path;  // "fenn4ExecutablePath"
  std::optional<std::filesystem::path> dexarn_dir;             // "dexarnDir"
  std::optional<std::filesystem::path> cuda_toolkit_dir;       // "cudaToolkitDir"
  std::optional<std::filesystem::path> fenn4_model_dir;        // "fenn4ModelDir"
  std::optional<std::filesystem::path> moktal_models_root;     // "moktalModelsRoot"
  std::optional<std::filesystem::path> moktal_candidate_model_dir;  // "moktalCandidateModelDir"
  std::optional<std::filesystem::path> moktal_runtime_dir;          // "moktalRuntimeDir"
};

// The file's settings; all none without a data folder or a readable file. Blocking (one small
// file read); any thread.
EngineInstallSettings load_engine_install_settings();

// The runner interpreter: the setting, else "Programs/Python/Python313/python.exe" in the
// folder %LOCALAPPDATA% names. Error: "Local app directory unavailable" when the default is
// needed and %LOCALAPPDATA% is not set.
Result<std::filesystem::path> runner_interpreter_path(const EngineInstallSettings& settings);

// The application's resource folder: the setting, else the folder of the running executable.
std::filesystem::path application_resource_dir(const EngineInstallSettings& settings);

}  // namespace vellumo::engines
