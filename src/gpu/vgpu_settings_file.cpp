/*
 * Reads, checks, upgrades and writes the GPU settings kept in virtual-gpu.json. Reading runs from
 * strict JSON parsing through record decoding and validation to the version upgrade, and a failure
 * before the upgrade discards the whole file in favour of the defaults. Decoding checks types and
 * validate_vgpu_config() checks meaning, so code that decodes a config on its own must also
 * validate it. The key names appear once in the decoders and once in the writers, and the two must
 * stay the same.
 */
#include "gpu/vgpu_settings_file.h"

#include <algorithm>
#include <array>
#include <optional>
#include <tuple>

#include "base/json_strict.h"
#include "base/json_write.h"
#include "core/settings/app_paths.h"
#include "core/settings/settings_io.h"

namespace vellumo::gpu {

namespace {

// The message in validate_vgpu_config() repeats this list by hand, so the two must change
// together.
constexpr std::array<std::string_view, 5> kModes = {"single", "hybrid", "auto", "cpu-ram",
                                                    "gtx-ram"};
constexpr std::uint32_t kLowestCriticalC = 60;
constexpr std::uint32_t kHighestCriticalC = 90;
constexpr std::uint32_t kLowestRecoveryC = 45;
constexpr std::uint32_t kMaxIdleUnloadMinutes = 240;
// Older versions shipped a 10-minute idle unload as their default; version 1 means "never".
constexpr std::uint32_t kLegacyIdleUnloadDefault = 10;

// The critical limit must lie within 60 to 90 and recovery must be at least 45. Recovery 70,
// warning 80 and critical 85 pass; the same set with critical 95 fails.
bool thresholds_valid(const VgpuConfig& c) {
  return c.critical_c >= kLowestCriticalC && c.critical_c <= kHighestCriticalC &&
         c.recovery_c >= kLowestRecoveryC && c.recovery_c < c.critical_c &&
         c.recovery_c <= c.warning_c && c.warning_c <= c.critical_c;
}

// Each number is the field's position in the array form, so reordering the fields would change how
// such records are read. Only ttftMs is read as optional.
Result<BenchmarkSample> decode_benchmark_sample(const nlohmann::json& value) {
  return read_record(value, [](RecordReader& r) {
    return BenchmarkSample{.model = r.field<std::string>("model", 0),
                           .context = r.field<std::uint32_t>("context", 1),
                           .profile = r.field<std::string>("profile", 2),
                           .prompt_tps = r.field<double>("promptTps", 3),
                           .generation_tps = r.field<double>("generationTps", 4),
                           .ttft_ms = r.optional_field<std::uint64_t>("ttftMs", 5),
                           .timestamp_ms = r.field<std::uint64_t>("timestampMs", 6)};
  });
}

Result<std::vector<BenchmarkSample>> decode_benchmarks(const nlohmann::json& value) {
  if (!value.is_array()) {
    return fail("field \"benchmarks\": expected an array");
  }
  std::vector<BenchmarkSample> samples;
  samples.reserve(value.size());
  for (const auto& element : value) {
    // A single bad sample fails the whole list, and with it the whole settings file.
    auto sample = decode_benchmark_sample(element);
    if (!sample) {
      return fail("field \"benchmarks\": " + sample.error());
    }
    samples.push_back(std::move(*sample));
  }
  return samples;
}

nlohmann::ordered_json benchmark_sample_to_json(const BenchmarkSample& sample) {
  nlohmann::ordered_json json;
  json["model"] = sample.model;
  json["context"] = sample.context;
  json["profile"] = sample.profile;
  json["promptTps"] = sample.prompt_tps;
  json["generationTps"] = sample.generation_tps;
  // An absent value is written as null, so the key is present in each sample.
  json["ttftMs"] = sample.ttft_ms ? nlohmann::ordered_json(*sample.ttft_ms) : nullptr;
  json["timestampMs"] = sample.timestamp_ms;
  return json;
}

// The file's content if it can be read, decoded and validated.
std::optional<VirtualGpuSettingsFile> read_valid_settings_file(const std::filesystem::path& path) {
  auto bytes = core::read_settings_file(path);
  if (!bytes) {
    return std::nullopt;
  }
  auto file = decode_vgpu_settings_file(*bytes);
  // A config that decodes but breaks a rule, such as an unknown mode, drops the file's benchmarks
  // as well.
  if (!file || !validate_vgpu_config(file->config)) {
    return std::nullopt;
  }
  return std::move(*file);
}

// Brings a version-0 file to version 1; answers whether it changed and must be written back.
bool migrate_settings_file(VirtualGpuSettingsFile& file) {
  // Files at another version are left alone, so a 10 chosen by the user in a version 1 file is
  // kept.
  if (file.settings_version != 0) {
    return false;
  }
  // In a version 0 file 10 minutes becomes 0, while 15 stays 15.
  if (file.config.idle_unload_minutes == kLegacyIdleUnloadDefault) {
    file.config.idle_unload_minutes = 0;
  }
  file.settings_version = kVgpuSettingsVersion;
  // True even when the minutes did not change, because the new version number must still be
  // written.
  return true;
}

// The file as start-up uses it, migrated in memory, and whether migrating changed it.
struct StartupFile {
  VirtualGpuSettingsFile file;
  bool migrated = false;
};

// None when the file is missing, unreadable or invalid (or has no path).
std::optional<StartupFile> read_startup_file() {
  auto path = vgpu_settings_path();
  if (!path) {
    return std::nullopt;
  }
  auto file = read_valid_settings_file(*path);
  if (!file) {
    return std::nullopt;
  }
  // Migration has to come before the move in the next statement, which empties `file`.
  const bool migrated = migrate_settings_file(*file);
  return StartupFile{.file = std::move(*file), .migrated = migrated};
}

// The version number is dropped here; whoever saves later supplies it in the
// VirtualGpuSettingsFile.
LoadedVgpuSettings loaded_settings(VirtualGpuSettingsFile file) {
  return LoadedVgpuSettings{.config = std::move(file.config),
                            .benchmarks = std::move(file.benchmarks)};
}

}  // namespace

Result<std::filesystem::path> vgpu_settings_path() {
  auto dir = core::app_data_dir_or_temp();
  if (!dir) {
    return dir;
  }
  return *dir / "virtual-gpu.json";
}

// The checks run in order and the first failure is the one reported, so a bad mode hides bad
// thresholds.
Result<void> validate_vgpu_config(const VgpuConfig& config) {
  if (std::ranges::find(kModes, config.mode) == kModes.end()) {
    return fail("GPU mode must be single, hybrid, auto, cpu-ram or gtx-ram");
  }
  if (!thresholds_valid(config)) {
    return fail("Invalid thermal thresholds: recovery < warning <= critical (60–90°C)");
  }
  if (config.idle_unload_minutes > kMaxIdleUnloadMinutes) {
    return fail("Idle unload must be between 0 and 240 minutes");
  }
  return {};
}

Result<VgpuConfig> decode_vgpu_config(const nlohmann::json& value) {
  // The defaults come from a default-constructed VgpuConfig, so they are defined in one place. An
  // absent key takes its value from here: {"warningC": 75} changes the warning limit alone.
  const VgpuConfig d;
  return read_record(value, [&d](RecordReader& r) {
    return VgpuConfig{
        .mode = r.field_or<std::string>("mode", 0, d.mode),
        .thermal_protection = r.field_or<bool>("thermalProtection", 1, d.thermal_protection),
        .p100_cooling_verified =
            r.field_or<bool>("p100CoolingVerified", 2, d.p100_cooling_verified),
        .warning_c = r.field_or<std::uint32_t>("warningC", 3, d.warning_c),
        .critical_c = r.field_or<std::uint32_t>("criticalC", 4, d.critical_c),
        .recovery_c = r.field_or<std::uint32_t>("recoveryC", 5, d.recovery_c),
        .idle_unload_minutes =
            r.field_or<std::uint32_t>("idleUnloadMinutes", 6, d.idle_unload_minutes),
        .cpu_fallback_on_critical =
            r.field_or<bool>("cpuFallbackOnCritical", 7, d.cpu_fallback_on_critical)};
  });
}

// ordered_json keeps the order of insertion, so the keys are written in the same order as the
// decoder's positions.
nlohmann::ordered_json vgpu_config_to_json(const VgpuConfig& config) {
  nlohmann::ordered_json json;
  json["mode"] = config.mode;
  json["thermalProtection"] = config.thermal_protection;
  json["p100CoolingVerified"] = config.p100_cooling_verified;
  json["warningC"] = config.warning_c;
  json["criticalC"] = config.critical_c;
  json["recoveryC"] = config.recovery_c;
  json["idleUnloadMinutes"] = config.idle_unload_minutes;
  json["cpuFallbackOnCritical"] = config.cpu_fallback_on_critical;
  return json;
}

Result<VirtualGpuSettingsFile> decode_vgpu_settings_file(std::string_view text) {
  auto value = parse_strict(text);
  if (!value) {
    return fail(value.error());
  }
  // The file itself must be an object; an array, number or string at the top level is refused
  // before any field is read.
  if (!value->is_object()) {
    return fail("expected a JSON object");
  }
  // An empty object is a valid file: it gives the default config, no benchmarks and version 0. A
  // file without settingsVersion therefore counts as version 0 and is migrated at start-up.
  auto members = read_record(*value, [](RecordReader& r) {
    return std::tuple{r.field_or<nlohmann::json>("config", 0, nlohmann::json::object()),
                      r.field_or<nlohmann::json>("benchmarks", 1, nlohmann::json::array()),
                      r.field_or<std::uint32_t>("settingsVersion", 2, 0)};
  });
  if (!members) {
    return fail(members.error());
  }
  auto& [config_json, benchmarks_json, version] = *members;
  auto config = decode_vgpu_config(config_json);
  if (!config) {
    // The prefix tells the reader which part failed; decode_benchmarks() already adds its own.
    return fail("field \"config\": " + config.error());
  }
  auto benchmarks = decode_benchmarks(benchmarks_json);
  if (!benchmarks) {
    return fail(benchmarks.error());
  }
  return VirtualGpuSettingsFile{.config = std::move(*config),
                                .benchmarks = std::move(*benchmarks),
                                .settings_version = version};
}

std::string serialize_vgpu_settings_file(const VirtualGpuSettingsFile& file) {
  nlohmann::ordered_json benchmarks = nlohmann::ordered_json::array();
  for (const auto& sample : file.benchmarks) {
    benchmarks.push_back(benchmark_sample_to_json(sample));
  }
  nlohmann::ordered_json json;
  json["config"] = vgpu_config_to_json(file.config);
  json["benchmarks"] = std::move(benchmarks);
  // Written as given, so the caller decides the version and a 0 would be migrated on the next
  // load.
  json["settingsVersion"] = file.settings_version;
  return to_pretty(json);
}

LoadedVgpuSettings load_vgpu_settings() {
  auto read = read_startup_file();
  if (!read) {
    // A file that is missing or refused gives the defaults, and nothing is written over it here.
    return {};
  }
  if (read->migrated) {
    // Best effort: the migrated values are in force for this run either way.
    (void)save_vgpu_settings(read->file);
  }
  // The move must come after the save above, which still reads the file's contents.
  return loaded_settings(std::move(read->file));
}

// Applies the same migration in memory but writes nothing, so an old file stays at version 0 on
// disk and is migrated again on the next read.
LoadedVgpuSettings read_vgpu_settings() {
  auto read = read_startup_file();
  return read ? loaded_settings(std::move(read->file)) : LoadedVgpuSettings{};
}

// The config is not validated here. One that validate_vgpu_config() refuses would be written, then
// rejected on the next load together with the benchmarks, so validate before calling.
Result<void> save_vgpu_settings(const VirtualGpuSettingsFile& file) {
  auto path = vgpu_settings_path();
  if (!path) {
    return fail("Cannot create GPU settings folder: " + path.error());
  }
  // The folder must exist before the file is put in place, which matters on the very first save.
  if (auto made = core::create_parent_folder(*path); !made) {
    return fail("Cannot create GPU settings folder: " + made.error());
  }
  if (auto written = core::replace_file(*path, serialize_vgpu_settings_file(file)); !written) {
    return fail("Cannot save GPU settings: " + written.error());
  }
  return {};
}

}  // namespace vellumo::gpu
