/*
 * Converts the last launch request to and from JSON and keeps it in one settings file. Loading and
 * saving both treat the file as a convenience: loading answers none for whatever goes wrong,
 * saving gives up silently. Only decode_last_model_request passes on a reason.
 */
#include "engine/load/last_model_file.h"

#include <filesystem>
#include <system_error>

#include <nlohmann/json.hpp>

#include "base/json_strict.h"
#include "base/json_write.h"
#include "base/utf8.h"
#include "core/settings/app_paths.h"
#include "core/settings/path_text.h"
#include "core/settings/settings_io.h"

namespace vellumo::engine {

std::string serialize_last_model_request(const engine::LoadedModelRequest& request) {
  // ordered_json keeps insertion order, so the assignments below fix the order of the keys in the
  // file.
  nlohmann::ordered_json json;
  json["model_path"] = request.model_path;
  json["context"] = request.context;
  json["parallel_slots"] = request.parallel_slots;
  // The key is written even without a projector, as null, so the file has the same keys for each
  // request.
  json["vision_projector_path"] = request.vision_projector_path
                                      ? nlohmann::ordered_json(*request.vision_projector_path)
                                      : nullptr;
  json["flash_attention"] = request.flash_attention;
  json["speculative_decoding"] = request.speculative_decoding;
  json["speculative_mode"] = request.speculative_mode;
  json["draft_model_path"] = request.draft_model_path;
  json["draft_tokens"] = request.draft_tokens;
  json["performance_mode"] = request.performance_mode;
  json["gpu_profile"] = request.gpu_profile;
  return to_pretty(json);
}

Result<engine::LoadedModelRequest> decode_last_model_request(std::string_view text) {
  auto value = parse_strict(text);
  if (!value) {
    return fail(value.error());
  }
  return read_record(*value, [](RecordReader& r) {
    // The numbers follow the order in which serialize_last_model_request writes the keys. A new
    // field needs the same place in both functions.
    return engine::LoadedModelRequest{
        .model_path = r.field<std::string>("model_path", 0),
        .context = r.field<std::uint32_t>("context", 1),
        .parallel_slots = r.field<std::uint32_t>("parallel_slots", 2),
        .vision_projector_path = r.optional_field<std::string>("vision_projector_path", 3),
        .flash_attention = r.field<bool>("flash_attention", 4),
        .speculative_decoding = r.field<bool>("speculative_decoding", 5),
        .speculative_mode = r.field<std::string>("speculative_mode", 6),
        .draft_model_path = r.field<std::string>("draft_model_path", 7),
        .draft_tokens = r.field<std::uint32_t>("draft_tokens", 8),
        .performance_mode = r.field<std::string>("performance_mode", 9),
        .gpu_profile = r.field<std::string>("gpu_profile", 10)};
  });
}

std::optional<engine::LoadedModelRequest> load_last_model_request() {
  const auto path = core::last_model_request_path();
  if (!path) {
    return std::nullopt;
  }
  auto bytes = core::read_settings_file(*path);
  if (!bytes) {
    return std::nullopt;
  }
  auto request = decode_last_model_request(*bytes);
  if (!request) {
    return std::nullopt;
  }
  // A request that decodes is still useless once its model was moved or deleted. Only the model is
  // checked here, not the projector or draft file. The error_code overload keeps a failing check
  // from throwing.
  std::error_code ec;
  if (!std::filesystem::exists(core::path_from_utf8(request->model_path), ec)) {
    return std::nullopt;
  }
  return std::move(*request);
}

// Writes through replace_file and drops its result, so a failed save does not disturb a load that
// has already succeeded.
void save_last_model_request(const engine::LoadedModelRequest& request) {
  // A path that is not valid Unicode cannot be written as text; the previous file stays.
  const bool paths_are_text =
      is_valid_utf8(request.model_path) &&
      (!request.vision_projector_path || is_valid_utf8(*request.vision_projector_path));
  const auto path = core::last_model_request_path();
  // The conditions are tested from left to right, so the folder is created only when there is text
  // to write and a path to write it to.
  if (!paths_are_text || !path || !core::create_parent_folder(*path)) {
    return;
  }
  (void)core::replace_file(*path, serialize_last_model_request(request));
}

}  // namespace vellumo::engine
