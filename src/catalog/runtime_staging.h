#pragma once
// The staging folder of one runtime install. Packages unpack there, beside the runtime folder,
// and the new runtime replaces the old one only once every package has unpacked, so a failed or
// interrupted install leaves the runtime folder as it was and no half-unpacked engine where
// the cache check looks.
#include <filesystem>

#include "base/error.h"

namespace vellumo::catalog {

class RuntimeStaging {
 public:
  // The staging of an install into `runtime`: "runtime-staging-<pid>-<n>" beside it, a name
  // no other install of any run uses. Touches no file.
  explicit RuntimeStaging(std::filesystem::path runtime);

  // Deletes what earlier installs left beside the runtime folder ("runtime-staging-*" and
  // "runtime-replaced-*"), then creates tree(). Error: "Cannot create runtime staging folder:
  // {error}". Blocking: the blocking pool only.
  Result<void> create() const;

  // The staging folder itself: the temporary archives go here, and it is what the caller
  // deletes when the install ends, whatever its outcome.
  const std::filesystem::path& folder() const { return folder_; }
  // The new runtime being unpacked, inside folder().
  std::filesystem::path tree() const { return folder_ / "runtime"; }

  // Puts tree() in place of the runtime folder: the old folder is moved aside, the new one
  // moved in, the old one deleted. Error: "Cannot move the new runtime into place: {error}",
  // the old folder moved back. Blocking: the blocking pool only.
  Result<void> install() const;

 private:
  std::filesystem::path runtime_;  // constant after construction
  std::filesystem::path folder_;   // constant after construction
};

}  // namespace vellumo::catalog
