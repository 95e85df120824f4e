#pragma once
// Hugging Face repository ids ("owner/name") and revisions (40-digit commit hashes), checked
// before either becomes part of a URL or a local path.
#include <string_view>

#include "base/error.h"

namespace vellumo::catalog {

// The two parts of a repository id, each the exact bytes of the input (slices of it).
struct HfRepoId {
  std::string_view owner;
  std::string_view name;
};

// Splits `repo` at its first "/". Errors: "Repo must look like owner/model-name" without a "/";
// "Invalid Hugging Face repository ID" when the owner (tested first) or the name is not 1 to
// 119 bytes of ASCII letters, digits, "-", "." and "_", is "." or "..", or ends in "." (so the
// name holds no second "/"). Pure; any thread. REQUIRES: `repo` outlives the answer.
Result<HfRepoId> validate_hf_repo_id(std::string_view repo);

// Whether `revision` is exactly 40 hexadecimal digits (either letter case). Pure.
bool is_hf_revision(std::string_view revision);

// Success when is_hf_revision(); else "Invalid Hugging Face revision". Pure.
Result<void> check_hf_revision(std::string_view revision);

}  // namespace vellumo::catalog
