/*
 * Installs a runtime by renaming folders: the new tree is built in a sibling of the runtime folder
 * and swapped in whole. create() has to come before the unpacking and install() after it, and both
 * work on the paths fixed by the constructor.
 */
#include "catalog/runtime_staging.h"

#include <atomic>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "core/settings/path_text.h"
#include "platform/files/known_folders.h"
#include "platform/files/remove_tree.h"

namespace vellumo::catalog {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kStagingPrefix = "runtime-staging-";
constexpr std::string_view kReplacedPrefix = "runtime-replaced-";

// "<pid>-<n>": unique among the installs of this run and of other runs.
std::string install_id() {
  // Drawn once by the constructor and again by install(), so the two folders of one install carry
  // different numbers, such as 4321-1 and 4321-2.
  static std::atomic<unsigned> next{0};
  return std::to_string(platform::process_id()) + "-" + std::to_string(++next);
}

void remove_leftovers(const fs::path& parent) {
  std::error_code error;
  // Paths are collected first and deleted after the walk, because the standard leaves open whether
  // an iterator still sees entries removed while it runs.
  std::vector<fs::path> leftovers;
  for (fs::directory_iterator entries(parent, error), end; !error && entries != end;
       entries.increment(error)) {
    const std::string name = core::path_to_utf8_lossy(entries->path().filename());
    if (name.starts_with(kStagingPrefix) || name.starts_with(kReplacedPrefix)) {
      leftovers.push_back(entries->path());
    }
  }
  for (const fs::path& leftover : leftovers) {
    (void)platform::remove_tree(leftover);
  }
}

}  // namespace

// folder_ is built from runtime_, not from the moved-from parameter, so runtime_ must stay
// declared first.
RuntimeStaging::RuntimeStaging(fs::path runtime)
    : runtime_(std::move(runtime)),
      folder_(runtime_.parent_path() / (std::string(kStagingPrefix) + install_id())) {}

Result<void> RuntimeStaging::create() const {
  // Has to run before this install's own folder exists, since that name carries the same prefix
  // and would be deleted too.
  remove_leftovers(runtime_.parent_path());
  std::error_code error;
  fs::create_directories(tree(), error);
  if (error) {
    return fail("Cannot create runtime staging folder: " + error.message());
  }
  return {};
}

Result<void> RuntimeStaging::install() const {
  const fs::path replaced =
      runtime_.parent_path() / (std::string(kReplacedPrefix) + install_id());
  std::error_code error;
  const bool had_runtime = fs::exists(runtime_, error);
  if (had_runtime) {
    // A rename cannot replace a folder that has contents, so the old runtime must leave first.
    fs::rename(runtime_, replaced, error);
    if (error) {
      return fail("Cannot move the new runtime into place: " + error.message());
    }
  }
  fs::rename(tree(), runtime_, error);
  if (error) {
    // A separate code, so that moving the old folder back does not overwrite the error reported
    // below.
    std::error_code ignored;
    if (had_runtime) {
      fs::rename(replaced, runtime_, ignored);
    }
    return fail("Cannot move the new runtime into place: " + error.message());
  }
  (void)platform::remove_tree(replaced);
  return {};
}

}  // namespace vellumo::catalog
