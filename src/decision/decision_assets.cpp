/*
 * Works out which Python executable, script, source checkout and model folder the decision feature
 * uses, and stores the three that can be chosen. Resolving takes an environment variable first,
 * then the stored path, or for the script the default registered at run time, and then checks what
 * is on disk. Storing applies similar checks before it replaces decision-assets.json. Resolved
 * paths are not cached: each resolution reads the file and the disk again, so a changed file or
 * variable counts at the next call. Without a registered default, the script must come from its
 * variable.
 */
#include "decision/decision_assets.h"

#include <array>
#include <atomic>
#include <string_view>
#include <system_error>

#include <nlohmann/json.hpp>

#include "base/json_write.h"
#include "base/named_record.h"
#include "base/record_json.h"
#include "core/settings/app_paths.h"
#include "core/settings/path_text.h"
#include "core/settings/settings_io.h"
#include "decision/decision_settings_store.h"
#include "platform/files/known_folders.h"

namespace vellumo::decision {

namespace {

constexpr std::size_t kMaxAssetsBytes = 16384;
constexpr std::string_view kPathRequired = "INVALID_DECISION_PATH";

// In the same order as the indexes 0, 1 and 2 that decode_assets passes to field(); keep the two
// in step.
constexpr std::array<std::string_view, 3> kKeys = {"python", "source", "model"};
constexpr RecordForm kAssetsForm{
    .name = "struct Assets", .max_values = 0, .min_values = 0, .known_keys = kKeys};

// Set once by register_default_decision_script and never freed, so readers need no lock.
std::atomic<const std::filesystem::path*> default_script{nullptr};

// The error_code overloads used in these helpers turn a failed query, such as denied access, into
// false instead of an exception.
bool is_file(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec);
}

bool is_folder(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::is_directory(path, ec);
}

bool path_exists(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::exists(path, ec);
}

// Tests mere existence because .git is a folder in an ordinary clone but a file in a linked
// worktree.
bool has_git(const std::filesystem::path& source) { return path_exists(source / ".git"); }

bool has_manifest(const std::filesystem::path& model) {
  return is_file(model / "MODEL_MANIFEST.json");
}

// Converts the fields without looking at the disk; whether the paths still exist is checked when
// they are resolved.
Result<StoredDecisionAssets> decode_assets(const nlohmann::json& value) {
  return read_record(value, [](RecordReader& r) {
    return StoredDecisionAssets{.python = core::path_from_utf8(r.field<std::string>("python", 0)),
                                .source = core::path_from_utf8(r.field<std::string>("source", 1)),
                                .model = core::path_from_utf8(r.field<std::string>("model", 2))};
  });
}

// A variable that is set but yields no value gives an empty path rather than none. It therefore
// still overrides the stored path and is then refused as not absolute.
std::optional<std::filesystem::path> env_path(const char* variable) {
  if (!platform::env_is_set(variable)) {
    return std::nullopt;
  }
  return std::filesystem::path(platform::env_value(variable).value_or(std::string()));
}

Result<std::string> assets_text(const StoredDecisionAssets& assets) {
  nlohmann::ordered_json json;
  for (const auto& [key, path] :
       {std::pair{"python", &assets.python}, std::pair{"source", &assets.source},
        std::pair{"model", &assets.model}}) {
    auto text = core::path_to_window_text(*path);
    // The first path that is not valid Unicode fails the whole text, so no partial record can
    // reach the file.
    if (!text) {
      return fail(std::move(text.error()));
    }
    json[key] = std::move(*text);
  }
  return to_pretty(json);
}

}  // namespace

void register_default_decision_script(const std::filesystem::path& resource_dir) {
  const auto* script =
      new std::filesystem::path(resource_dir / "decision" / "decision-pemdra-sm75.py");
  const std::filesystem::path* none = nullptr;
  // The first registration wins. A later call finds a non-null pointer, fails the exchange and
  // frees its own copy, so a path that a reader has already loaded stays valid.
  if (!default_script.compare_exchange_strong(none, script)) {
    delete script;
  }
}

std::optional<std::filesystem::path> decision_assets_path() {
  return core::app_data_file("decision-assets.json");
}

// Every failure, from a missing file to a malformed record, gives none, so callers treat a damaged
// file like one that was never written.
std::optional<StoredDecisionAssets> read_stored_decision_assets() {
  const auto path = decision_assets_path();
  if (!path) {
    return std::nullopt;
  }
  const auto text = core::read_settings_file(*path, kMaxAssetsBytes);
  if (!text) {
    return std::nullopt;
  }
  const auto value = parse_strict(*text);
  if (!value || !value->is_object()) {
    return std::nullopt;
  }
  auto assets = decode_named_record(*value, kAssetsForm, decode_assets);
  if (!assets) {
    return std::nullopt;
  }
  return std::move(*assets);
}

Result<std::filesystem::path> resolve_decision_path(
    const char* variable, const std::optional<std::filesystem::path>& stored, bool directory) {
  // A set variable is final: if its path does not fit, the stored one is not tried.
  // DECISION_CONFIG_REQUIRED means that no path was given at all, INVALID_DECISION_PATH that one
  // was given but is relative, absent or of the wrong kind.
  auto candidate = env_path(variable);
  if (!candidate) {
    candidate = stored;
  }
  if (!candidate) {
    return fail("DECISION_CONFIG_REQUIRED");
  }
  const bool fits =
      candidate->is_absolute() && (directory ? is_folder(*candidate) : is_file(*candidate));
  if (!fits) {
    return fail(std::string(kPathRequired));
  }
  return std::move(*candidate);
}

Result<ResolvedDecisionAssets> resolve_decision_assets() {
  // Read once, so that the python, source and model paths come from the same state of the file.
  const auto stored = read_stored_decision_assets();
  const auto stored_path = [&](std::filesystem::path StoredDecisionAssets::*member)
      -> std::optional<std::filesystem::path> {
    return stored ? std::optional(*stored.*member) : std::nullopt;
  };
  // The script has no entry in the stored record; it comes from its variable or the registered
  // default, which is null before registration.
  const auto* script_default = default_script.load();
  auto python = resolve_decision_path("VELLUMO_DECISION_PYTHON",
                                      stored_path(&StoredDecisionAssets::python), false);
  if (!python) return fail(std::move(python.error()));
  auto script =
      resolve_decision_path("VELLUMO_DECISION_SCRIPT",
                            script_default ? std::optional(*script_default) : std::nullopt, false);
  if (!script) return fail(std::move(script.error()));
  auto source = resolve_decision_path("VELLUMO_DECISION_SOURCE",
                                      stored_path(&StoredDecisionAssets::source), true);
  if (!source) return fail(std::move(source.error()));
  auto model = resolve_decision_path("VELLUMO_DECISION_MODEL",
                                     stored_path(&StoredDecisionAssets::model), true);
  if (!model) return fail(std::move(model.error()));
  // Each path fits by itself at this point; these checks cover what must lie inside or beside it.
  // A script at /app/decision/run.py, for example, needs /app/decision/decision-preflight.py.
  if (!has_git(*source) || !has_manifest(*model) ||
      !path_exists(script->parent_path() / "decision-preflight.py")) {
    return fail(std::string(kPathRequired));
  }
  return ResolvedDecisionAssets{.python = std::move(*python),
                                .script = std::move(*script),
                                .source = std::move(*source),
                                .model = std::move(*model),
                                .idle_seconds = current_decision_settings().idle_seconds};
}

// Runs the whole resolution, disk access included, and drops the error. The answer holds for this
// moment, so a caller that needs the paths should resolve them and handle failure.
bool decision_assets_ready() { return resolve_decision_assets().has_value(); }

Result<void> store_decision_assets(const StoredDecisionAssets& assets) {
  // No separate folder test is needed for source and model: finding .git or the manifest beneath
  // them implies one. Environment variables are not consulted, so a successful store does not mean
  // that resolution will succeed.
  const bool fit = assets.python.is_absolute() && is_file(assets.python) &&
                   assets.source.is_absolute() && has_git(assets.source) &&
                   assets.model.is_absolute() && has_manifest(assets.model);
  if (!fit) {
    return fail(
        "Select Python executable, reviewed Git checkout and local model manifest "
        "directory.");
  }
  const auto path = decision_assets_path();
  if (!path || path->parent_path().empty()) {
    return fail("Decision assets directory unavailable");
  }
  if (auto folder = core::create_parent_folder(*path); !folder) {
    return folder;
  }
  // The text is complete before the file is touched, so a path that cannot be written as text
  // leaves the previous record in place.
  auto text = assets_text(assets);
  if (!text) {
    return fail(std::move(text.error()));
  }
  return core::replace_file(*path, *text);
}

}  // namespace vellumo::decision
