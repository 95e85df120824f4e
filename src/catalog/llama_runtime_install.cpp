/*
 * Answers the path of a llama.cpp engine, taken from the runtime folder or installed from a
 * release. ensure_llama_runtime looks in the folder first, then picks a release and hands it to
 * install_choice, which owns the staging folder while unpack_choice fills it. File work and the
 * NVIDIA probe go to the state's blocking executor and are awaited from there. The first error
 * ends the chain and is passed up as text. Progress starts at 3, moves to 8 once a release is
 * chosen, and ends at 94.
 */
#include "catalog/llama_runtime_install.h"

#include <boost/asio/post.hpp>

#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "base/blocking_call.h"
#include "catalog/runtime_install_plan.h"
#include "catalog/runtime_package_download.h"
#include "catalog/runtime_platform.h"
#include "catalog/runtime_release_choice.h"
#include "catalog/runtime_release_list.h"
#include "catalog/runtime_staging.h"
#include "core/runtime_progress.h"
#include "core/runtime_state.h"
#include "core/settings/path_text.h"
#include "core/settings/settings_io.h"
#include "engine/process/runtime_dir.h"
#include "platform/files/remove_tree.h"

namespace vellumo::catalog {

namespace fs = std::filesystem;

namespace {

// Used for both the runtime folder and the staged tree. Keep the two searches equally deep: an
// engine accepted deeper in the staged tree than the first search reaches would be installed again
// on each load.
constexpr unsigned kEngineSearchDepth = 4;

// Deletes the staging folder on the blocking pool when the install ends, on every path
// (errors, exceptions, a cancelled coroutine), without making the io thread wait for it.
class StagingRemoval {
 public:
  StagingRemoval(boost::asio::any_io_executor blocking, fs::path folder)
      : blocking_(std::move(blocking)), folder_(std::move(folder)) {}
  // A copy would post a second removal of the same folder.
  StagingRemoval(const StagingRemoval&) = delete;
  StagingRemoval& operator=(const StagingRemoval&) = delete;
  // A destructor cannot await, so the removal is posted and its result dropped. The lambda takes
  // the path with it because this object is gone by the time the task runs.
  ~StagingRemoval() {
    boost::asio::post(blocking_,
                      [folder = std::move(folder_)] { (void)platform::remove_tree(folder); });
  }

 private:
  boost::asio::any_io_executor blocking_;
  fs::path folder_;
};

// The folder is kept even when no engine was found, since install_choice needs it as the
// destination.
struct Found {
  fs::path runtime;                 // the runtime folder
  std::optional<fs::path> engine;   // the engine already in it
};

// Step 1: the runtime folder exists and holds the engine or not.
Result<Found> prepare_runtime_folder(const RuntimePlatform& platform) {
  auto folder = engine::runtime_dir();
  if (!folder) {
    return fail("Cannot create Vellumo runtime directory: " + folder.error());
  }
  std::error_code error;
  // An existing folder is not an error here. The error_code overload turns a failure into a Result
  // text instead of an exception.
  fs::create_directories(*folder, error);
  if (error) {
    return fail("Cannot create Vellumo runtime directory: " + error.message());
  }
  return Found{*folder, engine::find_file_recursive(*folder, platform.engine_file, kEngineSearchDepth)};
}

// The package steps with the digests they must match. Error: a package without one.
Result<std::vector<std::pair<RuntimePackageStep, std::string>>> verified_plan(
    const RuntimeChoice& choice) {
  // The whole plan is checked before the first download, so a second package without a digest
  // stops the install before any bytes of the first are fetched.
  std::vector<std::pair<RuntimePackageStep, std::string>> steps;
  for (const RuntimePackageStep& step : runtime_install_plan(choice)) {
    auto sha256 = sha256_of_digest(step.asset->digest);
    if (!sha256) {
      return fail("llama.cpp package " + step.asset->name +
                  " has no SHA-256 digest in its release; nothing was installed.");
    }
    steps.emplace_back(step, std::move(*sha256));
  }
  return steps;
}

// Steps 3 and 4 inside `staging`: answers the engine's path relative to the staged tree.
boost::asio::awaitable<Result<fs::path>> unpack_choice(std::shared_ptr<core::RuntimeState> state,
                                                       const RuntimeChoice& choice,
                                                       const RuntimeStaging& staging,
                                                       const RuntimeInstallOptions& options) {
  auto steps = verified_plan(choice);
  if (!steps) {
    co_return fail(steps.error());
  }
  const RuntimePlatform& platform = *options.platform;
  // The unpacking budget shared by all packages. With a limit of 1,000 bytes and a first package
  // that unpacks to 600, the second may unpack 400. The value is unsigned, so the subtraction
  // below relies on a package never reporting more than the limit it was given.
  std::uint64_t left = options.max_unpacked_bytes;
  for (auto& [step, sha256] : *steps) {
    // Each package has its own archive file but the same target, so their contents end up together
    // in one tree.
    RuntimePackageTask task{.url = step.asset->browser_download_url,
                            .sha256 = sha256,
                            .archive = staging.folder() / step.file_name,
                            .target = staging.tree(),
                            .label = std::string(step.label),
                            .start_percent = step.start_percent,
                            .end_percent = step.end_percent};
    auto unpacked = co_await download_runtime_package(state, std::move(task),
                                                      state->runtime_release_source, left,
                                                      options.timing.runtime_package_download);
    if (!unpacked) {
      co_return fail(unpacked.error());
    }
    left -= *unpacked;
  }
  // The lambda borrows this coroutine's locals, and the caller's staging and choice, by reference,
  // so they must outlive the blocking call.
  co_return co_await run_blocking(state->blocking, [&]() -> Result<fs::path> {
    const auto engine = engine::find_file_recursive(staging.tree(), platform.engine_file, kEngineSearchDepth);
    if (!engine) {
      return fail("llama.cpp package " + choice.main_package.name + " downloaded, but " +
                  std::string(platform.engine_file) + " was not found after extraction.");
    }
    (void)core::replace_file(staging.tree() / "runtime-version.txt", runtime_version_text(choice));
    // The tree is about to move, so an absolute path would go stale. An engine at <tree>/bin/x is
    // answered as bin/x, which install_choice joins to the runtime folder.
    return engine->lexically_relative(staging.tree());
  });
}

// Steps 3 and 4: the choice installed in place of the runtime folder; answers the engine.
boost::asio::awaitable<Result<fs::path>> install_choice(std::shared_ptr<core::RuntimeState> state,
                                                        const RuntimeChoice& choice,
                                                        const fs::path& runtime,
                                                        const RuntimeInstallOptions& options) {
  const RuntimeStaging staging(runtime);
  // Declared before create() runs, so a folder that was only partly created is removed too. It
  // also covers success, when whatever is left in the staging folder has no further use.
  const StagingRemoval removal(state->blocking, staging.folder());
  if (auto created = co_await run_blocking(state->blocking, [&] { return staging.create(); });
      !created) {
    co_return fail(created.error());
  }
  auto engine = co_await unpack_choice(state, choice, staging, options);
  if (!engine) {
    co_return fail(engine.error());
  }
  // Reached only once every package is unpacked and the engine was found, so an earlier failure
  // leaves the current runtime folder as it was.
  if (auto installed = co_await run_blocking(state->blocking, [&] { return staging.install(); });
      !installed) {
    co_return fail(installed.error());
  }
  co_return runtime / *engine;
}

}  // namespace

boost::asio::awaitable<Result<fs::path>> ensure_llama_runtime(
    std::shared_ptr<core::RuntimeState> state, RuntimeInstallOptions options) {
  // Refers to the object behind the options' pointer, which must live until the coroutine ends.
  const RuntimePlatform& platform = *options.platform;
  auto found = co_await run_blocking(state->blocking, [&] { return prepare_runtime_folder(platform); });
  if (!found) {
    co_return fail(found.error());
  }
  if (found->engine) {
    core::emit_runtime_progress(*state, "Runtime cache hit", 94,
                                "Using " + core::path_to_utf8_lossy(*found->engine) +
                                    " \u2014 no download");
    co_return *found->engine;
  }
  core::emit_runtime_progress(*state, "Preparing runtime", 3,
                              "Checking the latest official llama.cpp " +
                                  std::string(platform.name) + " runtime\u2026");
  auto releases = co_await fetch_llama_releases(*state->http, state->runtime_release_source,
                                                options.timing.runtime_release_lookup);
  if (!releases) {
    co_return fail(releases.error());
  }
  // Asked only after the release list has arrived, so a failed lookup never runs the probe. The
  // answer feeds the choice of release.
  const bool nvidia = co_await run_blocking(state->blocking, options.nvidia_present);
  const auto choice = choose_runtime_release(*releases, nvidia, platform);
  if (!choice) {
    co_return fail("Could not find a compatible " + std::string(platform.name) +
                   " llama.cpp runtime release.");
  }
  core::emit_runtime_progress(*state, "Installing runtime", 8, selected_runtime_detail(*choice));
  auto engine = co_await install_choice(state, *choice, found->runtime, options);
  if (!engine) {
    co_return fail(engine.error());
  }
  // The same 94 as on a cache hit, so the caller continues from one figure whichever way the
  // engine was obtained.
  core::emit_runtime_progress(*state, "Runtime ready", 94,
                              "llama.cpp " + choice->tag + " installed with " +
                                  std::string(runtime_backend_label(choice->backend)) + " backend");
  co_return std::move(*engine);
}

}  // namespace vellumo::catalog
