#pragma once
// The decision assets: the Python interpreter, the provider script, the reviewed source
// checkout and the local model folder the managed decision provider is started from. Each comes
// from its VELLUMO_DECISION_* variable, else from the user's stored choice
// (decision-assets.json; the script from the default registered at start-up), and is checked on
// disk at every resolution: nothing is cached.
//
// Thread model: any thread; no lock. A store writes a whole new file and renames it into
// place, so a concurrent resolution reads the old file or the new one.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "base/error.h"

namespace vellumo::decision {

// What a launch uses, each path absolute and checked.
struct ResolvedDecisionAssets {
  std::filesystem::path python;    // a file
  std::filesystem::path script;    // a file with "decision-preflight.py" beside it
  std::filesystem::path source;    // a folder holding ".git"
  std::filesystem::path model;     // a folder holding the file "MODEL_MANIFEST.json"
  std::uint32_t idle_seconds = 0;  // "idleSeconds" of the settings at the time of the call
};

// The user's stored choice, keys "python", "source", "model" in this order.
struct StoredDecisionAssets {
  std::filesystem::path python;
  std::filesystem::path source;
  std::filesystem::path model;
};

// Records "<resource_dir>/decision/decision-pemdra-sm75.py" as the default provider script;
// the first call wins, later ones change nothing. Called by the shell's setup hook at start-up,
// before any command runs; without a resource folder the shell skips it.
void register_default_decision_script(const std::filesystem::path& resource_dir);

// <app data folder>/decision-assets.json; none without a local data folder.
std::optional<std::filesystem::path> decision_assets_path();

// The stored choice; none when the file is missing, unreadable, larger than 16384 bytes or not
// an object of exactly the three string keys (a repeated key refused).
std::optional<StoredDecisionAssets> read_stored_decision_assets();

// One asset: the variable `variable` when set (an empty value included), else `stored`; it
// must be absolute and a folder (`directory`) or a regular file. Errors:
// "DECISION_CONFIG_REQUIRED" (no value anywhere), "INVALID_DECISION_PATH".
Result<std::filesystem::path> resolve_decision_path(
    const char* variable, const std::optional<std::filesystem::path>& stored, bool directory);

// The four assets in the order python, script, source, model, stopping at the first failure,
// then the checkout's ".git", the model's manifest and the script's "decision-preflight.py"
// ("INVALID_DECISION_PATH" when missing). Blocking (file checks).
Result<ResolvedDecisionAssets> resolve_decision_assets();

// Whether resolve_decision_assets() succeeds now.
bool decision_assets_ready();

// Checks the picked paths (python an absolute file, source an absolute folder with ".git",
// model an absolute folder with the manifest) and writes them durably as pretty JSON. Errors:
// "Select Python executable, reviewed Git checkout and local model manifest directory."
// (nothing written), "Decision assets directory unavailable", "path contains invalid UTF-8
// characters", the system's text of a failed folder creation or write (old file unchanged).
// Blocking.
Result<void> store_decision_assets(const StoredDecisionAssets& assets);

}  // namespace vellumo::decision
