/*
 * Turns the install settings into everything needed to launch the Fenn4 engine: its paths, command
 * line, environment and log folder. It only builds values; checking the paths and starting the
 * process are left to the caller.
 */
#include "engines/fenn4/fenn4_launch.h"

#include "core/settings/path_text.h"
#include "platform/files/known_folders.h"
#include "platform/process/find_on_path.h"

namespace vellumo::engines {

// Absent settings become empty paths, which the prerequisite check refuses for the program and the
// two tool folders.
Fenn4Install fenn4_install(const EngineInstallSettings& settings) {
  return Fenn4Install{.executable = settings.fenn4_executable_path.value_or(""),
                      .dexarn_dir = settings.dexarn_dir.value_or(""),
                      .cuda_toolkit_dir = settings.cuda_toolkit_dir.value_or(""),
                      .model_dir = settings.fenn4_model_dir.value_or("")};
}

// The port must stay equal to kFenn4Port and kFenn4HealthUrl, or the probe asks the wrong address.
// The context must not drop below kFenn4MinContext, since the health check refuses an engine that
// reports less.
std::vector<std::string> fenn4_arguments(const Fenn4Install& install) {
  return {"serve",
          "--model",
          core::path_to_utf8_lossy(install.model_dir),
          "--device",
          "cuda:0",
          "--dexarn-dir",
          core::path_to_utf8_lossy(install.dexarn_dir),
          "--model-option",
          "du=q4",
          "--context",
          "65536",
          "--port",
          "8132",
          "--dexarn-arg",
          "--resident-budget-gib",
          "--dexarn-arg",
          "8",
          "--dexarn-arg",
          "--vram-reserve-mib",
          "--dexarn-arg",
          "1536"};
}

platform::ProcessSpec fenn4_process_spec(const Fenn4Install& install,
                                         const std::optional<std::string>& inherited_path,
                                         const std::filesystem::path& log) {
  const std::string toolkit = core::path_to_utf8_lossy(install.cuda_toolkit_dir);
  const std::string bin = core::path_to_utf8_lossy(install.cuda_toolkit_dir / "bin");
  platform::ProcessSpec spec;
  spec.program = install.executable;
  spec.args = fenn4_arguments(install);
  spec.working_dir = install.dexarn_dir;
  spec.env["CUDA_PATH"] = toolkit;
  // The toolkit's bin folder goes first, so a search of PATH meets it before any other toolkit on
  // the inherited list.
  spec.env["PATH"] = bin + platform::path_list_separator() + inherited_path.value_or("");
  spec.stdout_mode = platform::StreamMode::file;
  spec.stderr_mode = platform::StreamMode::file;
  spec.stdout_file = log;
  spec.stderr_file = log;
  // Both streams share one file, and appending preserves what earlier launches wrote.
  spec.append_to_files = true;
  return spec;
}

std::filesystem::path fenn4_log_folder(const Fenn4Install& install) {
  const auto local = platform::local_app_data_dir();
  // Without a local data folder the log goes to "Vellumo" inside the Dexarn folder.
  return (local ? *local : install.dexarn_dir) / "Vellumo";
}

}  // namespace vellumo::engines
