/*
 * Resolves the candidate's folders from optional settings, each falling back independently of the
 * others. Nothing is cached, so every load reads the settings again.
 */
#include "engines/moktal/moktal_install_dirs.h"

#include "catalog/moktal/pinned_moktal.h"
#include "engine/process/staged_moktal_serve.h"

namespace vellumo::engines {

MoktalInstallDirs moktal_install_dirs(const EngineInstallSettings& settings) {
  // A default replaces an unset value only; a folder that is set, even to an empty path, is kept
  // without checking that it exists.
  return MoktalInstallDirs{
      .models_root = settings.moktal_models_root.value_or(engine::kDefaultStagedMoktalModelsDir),
      .candidate_model_dir = settings.moktal_candidate_model_dir.value_or(
          std::filesystem::path(catalog::kDefaultMoktalModelsDir)),
      .runtime_dir = settings.moktal_runtime_dir.value_or(
          std::filesystem::path(catalog::kDefaultMoktalRuntimeDir)),
  };
}

MoktalInstallDirs load_moktal_install_dirs() {
  return moktal_install_dirs(load_engine_install_settings());
}

std::filesystem::path moktal_candidate_model_file(const MoktalInstallDirs& dirs) {
  return dirs.candidate_model_dir / catalog::kMoktalCandidateModelFile;
}

}  // namespace vellumo::engines
