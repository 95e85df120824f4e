#pragma once
// The decision engine's settings as the whole process reads them: one copy behind a
// read-write lock, loaded once from decision-settings.json (or, without the file, from the
// VELLUMO_DECISION_* defaults of the environment) and replaced only by a successful save.
#include <filesystem>
#include <optional>
#include <string_view>

#include "base/error.h"
#include "base/guarded.h"
#include "core/decision_settings.h"

namespace vellumo::decision {

using Settings = core::DecisionSettings;

// The settings that switch the whole decision engine off: every flag false, "balanced", idle 0,
// no vision idle time. They stand wherever a stored or derived value cannot be trusted.
Settings fallback_decision_settings();

// The defaults (on, managed, tool ranking on, "balanced", idle 0, vision idle 120) changed by
// VELLUMO_DECISION_ENABLED and _AUTOSTART ("1" is true, any other value false), _PROFILE (kept
// as written), _IDLE_SECONDS and _VISION_IDLE_SECONDS (a "+"-optional decimal within 32 bits,
// else 0). A variable that is not valid UTF-8 counts as unset. Settings that fail validation
// give the fallback settings.
Settings decision_settings_from_env();

// The first failing rule: "INVALID_DECISION_PROFILE" (not "balanced", "decision-priority" or
// "performance", exactly), "INVALID_DECISION_IDLE" (idle neither 0 nor 15 to 900),
// "INVALID_VISION_IDLE" (vision idle present and outside 15 to 300).
Result<void> validate_decision_settings(const Settings& settings);

// <app data folder>/decision-settings.json; none without a local data folder.
std::optional<std::filesystem::path> decision_settings_path();

// The settings of the file at `path`: the environment defaults when there is no path or no
// file; the fallback settings when the file cannot be read, holds more than 4096 bytes, is not
// a strict settings object or fails validation. Never fails. Blocking.
Settings load_decision_settings(const std::optional<std::filesystem::path>& path);

// One copy of the settings, loaded by its first use.
//
// Thread model: any thread. Readers share the lock; a save holds it exclusively for the whole
// file write, so readers wait for at most one save and never see half a change.
class DecisionSettingsStore {
 public:
  DecisionSettingsStore() = default;

  // A copy of the settings; the fallback settings when the lock is broken.
  Settings current();

  // Validates `settings`, writes them durably as pretty JSON to decision_settings_path() and
  // makes them the copy; answers them. Errors: "DECISION_SETTINGS_LOCK" (lock broken),
  // "DECISION_SETTINGS_DIRECTORY" (no path), a validation code (nothing written), the system's
  // text of a failed folder creation or write (file and copy unchanged). Blocking.
  Result<Settings> save(const Settings& settings);

  // Test hooks: forget the copy so the next use loads the file again; break the lock.
  void forget_for_testing() { (void)copy_.set(std::nullopt); }
  void poison_for_testing() { copy_.poison_for_testing(); }

 private:
  // The copy, loading it under the write lock when nobody has yet.
  Result<Settings> loaded();

  SharedGuarded<std::optional<Settings>> copy_{"DECISION_SETTINGS_LOCK"};  // none until loaded
};

// The store of this process.
DecisionSettingsStore& decision_settings_store();

// decision_settings_store().current(): the only way the rest of the system reads the settings.
Settings current_decision_settings();

// decision_settings_store().save(settings).
Result<Settings> save_decision_settings(const Settings& settings);

}  // namespace vellumo::decision
