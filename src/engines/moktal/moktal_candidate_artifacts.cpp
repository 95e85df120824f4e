/*
 * Lets the candidate start go ahead on file size alone, answering the model path only once the
 * pinned manifest's leading entry matches.
 */
#include "engines/moktal/moktal_candidate_artifacts.h"

#include <fmt/format.h>

#include "catalog/moktal/moktal_artifacts.h"

namespace vellumo::engines {

Result<std::filesystem::path> check_moktal_candidate_artifacts(const MoktalInstallDirs& dirs) {
  const auto report =
      catalog::check_pinned_artifact_manifest(dirs.candidate_model_dir, dirs.runtime_dir);
  if (!report) return fail(report.error());
  if (report->artifacts.empty()) return fail("candidate manifest has no artifacts");
  // Later entries are measured too, but their sizes do not affect the result here. The empty check
  // above keeps front() defined.
  const catalog::ArtifactStatus& first = report->artifacts.front();
  if (first.observed_bytes != first.expected_bytes) {
    return fail(
        fmt::format("Candidate artifact missing or size mismatch ({} \u00b7 expected {} bytes); "
                    "download/convert it first",
                    first.name, first.expected_bytes));
  }
  return moktal_candidate_model_file(dirs);
}

}  // namespace vellumo::engines
