/*
 * Loads, checks and saves the decision settings and keeps one shared copy of them in memory. The
 * first read or save fills the copy, from the settings file or else from the environment, and both
 * sources pass through validation on the way. A save writes the file first and replaces the copy
 * after it, all under the write lock, so the copy never runs ahead of the file. The free functions
 * at the end work on one process-wide store.
 */
#include "decision/decision_settings_store.h"

#include <limits>
#include <string>
#include <system_error>

#include "base/json_write.h"
#include "base/plus_decimal.h"
#include "base/utf8.h"
#include "core/settings/app_paths.h"
#include "core/settings/settings_io.h"
#include "platform/files/known_folders.h"

namespace vellumo::decision {

namespace {

constexpr std::size_t kMaxSettingsBytes = 4096;

// The variable's value, an empty one included; none when unset or not valid UTF-8.
std::optional<std::string> env_text(const char* name) {
  // Set and empty differs from unset: an empty VELLUMO_DECISION_ENABLED is not "1" and turns the
  // flag off, while an unset one leaves it on.
  if (!platform::env_is_set(name)) {
    return std::nullopt;
  }
  auto value = platform::env_value(name).value_or(std::string());
  if (!is_valid_utf8(value)) {
    return std::nullopt;
  }
  return value;
}

// A 32-bit count as the idle variables give it: 0 when it does not read.
std::uint32_t env_seconds(const std::string& text) {
  const auto value = parse_plus_decimal(text);
  if (!value || *value > std::numeric_limits<std::uint32_t>::max()) {
    return 0;
  }
  return static_cast<std::uint32_t>(*value);
}

// One bad field discards all the others too; nothing is clamped or repaired.
Settings validated_or_fallback(Settings settings) {
  return validate_decision_settings(settings) ? settings : fallback_decision_settings();
}

}  // namespace

// These values must themselves pass validate_decision_settings, because validated_or_fallback
// returns them without a second check.
Settings fallback_decision_settings() {
  return Settings{.enabled = false,
                  .automatic = false,
                  .auto_tool_ranking = false,
                  .profile = "balanced",
                  .idle_seconds = 0,
                  .vision_idle_seconds = std::nullopt};
}

Settings decision_settings_from_env() {
  Settings settings{.enabled = true,
                    .automatic = true,
                    .auto_tool_ranking = true,
                    .profile = "balanced",
                    .idle_seconds = 0,
                    .vision_idle_seconds = 120};
  if (const auto value = env_text("VELLUMO_DECISION_ENABLED")) {
    settings.enabled = *value == "1";
  }
  if (const auto value = env_text("VELLUMO_DECISION_AUTOSTART")) {
    settings.automatic = *value == "1";
  }
  // Any text is taken here and judged only by the validation at the end, so "Balanced" with a
  // capital letter yields the fallback settings.
  if (auto value = env_text("VELLUMO_DECISION_PROFILE")) {
    settings.profile = std::move(*value);
  }
  if (const auto value = env_text("VELLUMO_DECISION_IDLE_SECONDS")) {
    settings.idle_seconds = env_seconds(*value);
  }
  // Unreadable text reads as 0, which validation allows for the idle time but not for this one.
  // "abc" here therefore switches the whole engine off, while "abc" in the variable above just
  // leaves the idle time at 0.
  if (const auto value = env_text("VELLUMO_DECISION_VISION_IDLE_SECONDS")) {
    settings.vision_idle_seconds = env_seconds(*value);
  }
  return validated_or_fallback(std::move(settings));
}

Result<void> validate_decision_settings(const Settings& settings) {
  if (settings.profile != "balanced" && settings.profile != "decision-priority" &&
      settings.profile != "performance") {
    return fail("INVALID_DECISION_PROFILE");
  }
  if (settings.idle_seconds != 0 && (settings.idle_seconds < 15 || settings.idle_seconds > 900)) {
    return fail("INVALID_DECISION_IDLE");
  }
  // Zero has no special meaning here, unlike the idle time above: having no vision idle time is
  // expressed by an absent value.
  if (settings.vision_idle_seconds &&
      (*settings.vision_idle_seconds < 15 || *settings.vision_idle_seconds > 300)) {
    return fail("INVALID_VISION_IDLE");
  }
  return {};
}

std::optional<std::filesystem::path> decision_settings_path() {
  return core::app_data_file("decision-settings.json");
}

Settings load_decision_settings(const std::optional<std::filesystem::path>& path) {
  std::error_code ec;
  // Only a clear "not there" leads to the environment defaults, which leave the engine on unless a
  // variable says otherwise. When the existence test itself fails, ec is set and control goes on
  // to the read, whose failure gives the all-off settings.
  if (!path || (!std::filesystem::exists(*path, ec) && !ec)) {
    return decision_settings_from_env();
  }
  const auto text = core::read_settings_file(*path, kMaxSettingsBytes);
  if (!text) {
    return fallback_decision_settings();
  }
  auto settings = core::parse_decision_settings(*text);
  if (!settings) {
    return fallback_decision_settings();
  }
  return validated_or_fallback(std::move(*settings));
}

Settings DecisionSettingsStore::current() {
  return loaded().value_or(fallback_decision_settings());
}

Result<Settings> DecisionSettingsStore::loaded() {
  auto copy = copy_.get();
  if (!copy) {
    return fail(std::move(copy.error()));
  }
  // The outer level is the lock's result, the inner one whether anything has been loaded yet.
  if (*copy) {
    return **copy;
  }
  return copy_.write([](std::optional<Settings>& settings) {
    // Tested again because another thread may have filled the copy between the release of the read
    // lock and this write lock; without the test the file would be loaded twice.
    if (!settings) {
      settings = load_decision_settings(decision_settings_path());
    }
    return *settings;
  });
}

Result<Settings> DecisionSettingsStore::save(const Settings& settings) {
  auto saved = copy_.write([&](std::optional<Settings>& copy) -> Result<Settings> {
    // Loading first means that a save refused below still leaves the settings in force loaded as
    // the copy.
    if (!copy) {
      copy = load_decision_settings(decision_settings_path());
    }
    // The path is tested before the settings, so with both at fault the caller gets the directory
    // error.
    const auto path = decision_settings_path();
    if (!path) {
      return fail("DECISION_SETTINGS_DIRECTORY");
    }
    if (auto valid = validate_decision_settings(settings); !valid) {
      return fail(std::move(valid.error()));
    }
    if (auto folder = core::create_parent_folder(*path); !folder) {
      return fail(std::move(folder.error()));
    }
    if (auto written = core::replace_file(*path, to_pretty(core::decision_settings_json(settings)));
        !written) {
      return fail(std::move(written.error()));
    }
    // Reached only after the file was replaced; each failure above returns earlier and leaves the
    // copy alone.
    copy = settings;
    return settings;
  });
  if (!saved) {
    return fail(std::move(saved.error()));
  }
  return std::move(*saved);
}

DecisionSettingsStore& decision_settings_store() {
  static DecisionSettingsStore store;
  return store;
}

Settings current_decision_settings() { return decision_settings_store().current(); }

Result<Settings> save_decision_settings(const Settings& settings) {
  return decision_settings_store().save(settings);
}

}  // namespace vellumo::decision
