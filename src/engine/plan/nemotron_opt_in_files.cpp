/*
 * Reads two small opt-in files and treats doubt as "off": an absent path, a failed read, bad JSON
 * or a member of the wrong type gives none or false, without reporting an error.
 * read_enabled_opt_in does the part both share, and each loader then checks the member it needs.
 */
#include "engine/plan/nemotron_opt_in_files.h"

#include <filesystem>
#include <system_error>

#include <nlohmann/json.hpp>

#include "base/json_strict.h"
#include "core/ascii_case.h"
#include "core/settings/app_paths.h"
#include "core/settings/path_text.h"
#include "core/settings/settings_io.h"
#include "engine/plan/nemotron_cpu_profile.h"

namespace vellumo::engine {

namespace {

constexpr std::uint32_t kAutorunContext = 65536;

// The file's JSON object with "enabled" true, or none.
std::optional<nlohmann::json> read_enabled_opt_in(
    const std::optional<std::filesystem::path>& path) {
  if (!path) {
    return std::nullopt;
  }
  auto bytes = core::read_settings_file(*path);
  if (!bytes) {
    return std::nullopt;
  }
  auto value = parse_strict(*bytes);
  if (!value || !value->is_object()) {
    return std::nullopt;
  }
  auto enabled = value->find("enabled");
  // Compared as a JSON value, so the string "true" or the number 1 counts as off.
  if (enabled == value->end() || *enabled != true) {
    return std::nullopt;
  }
  return std::move(*value);
}

// The string member `key` of `object`, or none.
std::optional<std::string> string_member(const nlohmann::json& object, const char* key) {
  auto member = object.find(key);
  if (member == object.end() || !member->is_string()) {
    return std::nullopt;
  }
  return member->get<std::string>();
}

// The file exists and is the benchmarked model by name and size.
bool passes_cpu_profile(const std::filesystem::path& model) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(model, ec);
  // The error code is tested before the size is used, because a failed file_size returns the
  // largest value and not 0.
  return !ec && engine::is_nemotron74b_cpu_profile(model, size, kAutorunContext);
}

}  // namespace

std::optional<std::string> load_safe_nemotron_autorun(
    std::optional<std::string_view> benchmark_model_path) {
  if (!benchmark_model_path) {
    return std::nullopt;
  }
  auto opt_in = read_enabled_opt_in(core::safe_nemotron_autorun_path());
  if (!opt_in) {
    return std::nullopt;
  }
  auto model_path = string_member(*opt_in, "modelPath");
  // The paths are compared as text without normalising, so another spelling of the same path, such
  // as one with other slashes, does not match.
  if (!model_path || !core::equals_ignoring_ascii_case(*model_path, *benchmark_model_path)) {
    return std::nullopt;
  }
  if (!passes_cpu_profile(core::path_from_utf8(*model_path))) {
    return std::nullopt;
  }
  return model_path;
}

bool load_nemotron_expert_tuning() {
  auto opt_in = read_enabled_opt_in(core::nemotron_expert_tuning_path());
  if (!opt_in) {
    return false;
  }
  // An empty optional is never equal to a string, so a missing or non-string member gives false.
  return string_member(*opt_in, "loadMode") == "none";
}

}  // namespace vellumo::engine
