#pragma once
// The three folders of the Moktal candidate: the staged engines' root, the candidate model's
// folder and the staged runtime's folder, from engine-install.json or their defaults.
#include <filesystem>

#include "engines/engine_install_settings.h"

namespace vellumo::engines {

struct MoktalInstallDirs {
  std::filesystem::path models_root;          // searched for "moktal-all-*" engines
  std::filesystem::path candidate_model_dir;  // holds the candidate model file
  std::filesystem::path runtime_dir;          // the runtime archive and its marker file
};

// The settings' folders; a folder not set takes its default ("M:\models",
// "M:\models\Inkling2-Abliterated-Convert", "M:\models\moktal-all-2026-12-15.1-sm60").
MoktalInstallDirs moktal_install_dirs(const EngineInstallSettings& settings);

// The dirs of the data folder's engine-install.json. Blocking (one small file read).
MoktalInstallDirs load_moktal_install_dirs();

// The pinned candidate model file: the candidate model folder joined with its file name.
std::filesystem::path moktal_candidate_model_file(const MoktalInstallDirs& dirs);

}  // namespace vellumo::engines
