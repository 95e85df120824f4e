/*
 * Starts from the built-in settings and overwrites a field only when the file supplies a usable
 * value, so no failure reaches the caller.
 */
#include "engine/plan/measured_checkpoint_settings.h"

#include <nlohmann/json.hpp>

#include "base/json_strict.h"
#include "core/settings/app_paths.h"
#include "core/settings/settings_io.h"

namespace vellumo::engine {

namespace {

// Eight strings, or none.
std::optional<std::array<std::string, 8>> read_digests(const nlohmann::json& value) {
  if (!value.is_array() || value.size() != kPrefillEngineFiles.size()) {
    return std::nullopt;
  }
  // Filled locally and returned whole: a bad last entry discards the seven before it, so settings
  // never hold a partial set.
  std::array<std::string, 8> digests;
  for (std::size_t i = 0; i < digests.size(); ++i) {
    auto digest = json_as<std::string>(value[i]);
    if (!digest) {
      return std::nullopt;
    }
    digests[i] = std::move(*digest);
  }
  return digests;
}

}  // namespace

MeasuredCheckpointSettings load_measured_checkpoint_settings() {
  MeasuredCheckpointSettings settings;
  const auto path = core::app_data_file("measured-checkpoint.json");
  const auto bytes = path ? core::read_settings_file(*path) : std::nullopt;
  // A missing path, an unreadable file and malformed JSON all become one failed result, handled by
  // the next test.
  auto value = bytes ? parse_strict(*bytes) : Result<nlohmann::json>(fail("absent"));
  if (!value || !value->is_object()) {
    return settings;
  }
  if (const auto length = value->find("checkpointBytes"); length != value->end()) {
    settings.checkpoint_bytes = json_as<std::uint64_t>(*length).value_or(kMeasuredCheckpointBytes);
  }
  if (const auto pinned = value->find("engineDigests"); pinned != value->end()) {
    // Unusable digests leave the built-in ones, and a checkpoint length already read still stands.
    if (auto digests = read_digests(*pinned)) {
      settings.engine_digests = std::move(*digests);
    }
  }
  return settings;
}

}  // namespace vellumo::engine
