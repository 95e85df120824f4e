/*
 * Decodes engine-install.json into a record of optional paths and resolves the two that have a
 * fallback. Loading has no error result: a caller gets either the decoded record or one with every
 * path absent. The fallbacks are applied later, when the interpreter or the resource folder is
 * asked for.
 */
#include "engines/engine_install_settings.h"

#include <string>

#include "base/json_strict.h"
#include "core/settings/app_paths.h"
#include "core/settings/path_text.h"
#include "core/settings/settings_io.h"
#include "platform/files/known_folders.h"

namespace vellumo::engines {

namespace {

// An absent key stays nullopt instead of becoming an empty path, so the fallbacks below can tell
// it from a chosen one.
std::optional<std::filesystem::path> optional_path(RecordReader& reader, std::string_view key) {
  auto text = reader.optional_field<std::string>(key, 0);
  if (!text) return std::nullopt;
  return core::path_from_utf8(*text);
}

Result<EngineInstallSettings> read_engine_install_settings(const nlohmann::json& value) {
  if (!value.is_object()) {
    // This text goes no further than load_engine_install_settings, which turns the error into the
    // defaults.
    return fail("engine-install.json is not an object");
  }
  return read_record(value, [](RecordReader& reader) {
    return EngineInstallSettings{
        .runner_interpreter = optional_path(reader, "runnerInterpreter"),
        .resource_dir = optional_path(reader, "resourceDir"),
        .fenn4_executable_path = optional_path(reader, "fenn4ExecutablePath"),
        .dexarn_dir = optional_path(reader, "dexarnDir"),
        .cuda_toolkit_dir = optional_path(reader, "cudaToolkitDir"),
        .fenn4_model_dir = optional_path(reader, "fenn4ModelDir"),
        .moktal_models_root = optional_path(reader, "moktalModelsRoot"),
        .moktal_candidate_model_dir = optional_path(reader, "moktalCandidateModelDir"),
        .moktal_runtime_dir = optional_path(reader, "moktalRuntimeDir")};
  });
}

}  // namespace

EngineInstallSettings load_engine_install_settings() {
  const auto path = core::app_data_file("engine-install.json");
  if (!path) return {};
  const auto text = core::read_settings_file(*path);
  if (!text) return {};
  const auto value = parse_strict(*text);
  if (!value) return {};
  auto settings = read_engine_install_settings(*value);
  // One refused value discards the whole record: a number under "dexarnDir" also loses a valid
  // "runnerInterpreter".
  return settings ? std::move(*settings) : EngineInstallSettings{};
}

Result<std::filesystem::path> runner_interpreter_path(const EngineInstallSettings& settings) {
  // The setting is returned without a check that the file exists; %LOCALAPPDATA% is consulted only
  // when the setting is absent.
  if (settings.runner_interpreter) {
    return *settings.runner_interpreter;
  }
  const auto local = platform::local_app_data_dir();
  if (!local) {
    return fail("Local app directory unavailable");
  }
  return *local / "Programs" / "Python" / "Python313" / "python.exe";
}

std::filesystem::path application_resource_dir(const EngineInstallSettings& settings) {
  return settings.resource_dir.value_or(platform::executable_dir());
}

}  // namespace vellumo::engines
