#pragma once
// Whether the pinned candidate model file is on disk, as the candidate start requires it.
#include <filesystem>

#include "base/error.h"
#include "engines/moktal/moktal_install_dirs.h"

namespace vellumo::engines {

// Measures the pinned manifest's artifacts in `dirs.candidate_model_dir` (and the runtime
// archive in `dirs.runtime_dir`) and answers the candidate model file
// (moktal_candidate_model_file) when the manifest's first artifact is there with exactly its
// expected size; its content is not read. Errors: the manifest check's text (a broken embedded
// manifest), "candidate manifest has no artifacts", "Candidate artifact missing or size mismatch
// (<name> · expected <bytes> bytes); download/convert it first". Blocking file metadata reads:
// run it on the blocking pool.
Result<std::filesystem::path> check_moktal_candidate_artifacts(const MoktalInstallDirs& dirs);

}  // namespace vellumo::engines
