#include "engine/load/runtime_info_json.h"

#include <cstdint>
#include <string>
#include <tuple>

#include "base/named_record.h"
#include "base/record_json.h"
#include "core/settings/backend_config_json.h"
#include "engine/plan/runtime_plan_json.h"

namespace vellumo::engine {

namespace {

constexpr RecordForm kRuntimeInfoForm{
    .name = "struct RuntimeInfo", .max_values = 16, .min_values = 16};

// `error` of the member `key`: "field \"<key>\": <error>".
std::string member_error(std::string_view key, std::string_view error) {
  return "field \"" + std::string(key) + "\": " + std::string(error);
}

Result<core::BackendConfig> decode_backend_member(const nlohmann::json& value) {
  auto backend = core::decode_backend_config(value);
  if (!backend) {
    return fail(member_error("backend", "struct BackendConfig: " + backend.error()));
  }
  return backend;
}

Result<std::optional<engine::RuntimePlan>> decode_plan_member(
    const std::optional<nlohmann::json>& value) {
  if (!value) {
    return std::optional<engine::RuntimePlan>{};
  }
  auto plan = read_runtime_plan(*value);
  if (!plan) {
    return fail(member_error("runtimePlan", plan.error()));
  }
  return std::optional<engine::RuntimePlan>{std::move(*plan)};
}

Result<engine::RuntimeInfo> decode_runtime_info(const nlohmann::json& value) {
  auto fields = read_record(value, [](RecordReader& r) {
    engine::RuntimeInfo info{.public_api_base = r.field<std::string>("publicApiBase", 0),
                             .internal_llama_base = r.field<std::string>("internalLlamaBase", 1)};
    auto backend_json = r.field<nlohmann::json>("backend", 2);
    info.selected_model = r.optional_field<std::string>("selectedModel", 3);
    info.running_model = r.optional_field<std::string>("runningModel", 4);
    info.llama_server_found = r.field<bool>("llamaServerFound", 5);
    info.context_window = r.field<std::uint32_t>("contextWindow", 6);
    info.model_running = r.field<bool>("modelRunning", 7);
    info.model_ready = r.field<bool>("modelReady", 8);
    info.model_load_active = r.field<bool>("modelLoadActive", 9);
    auto plan_json = r.optional_field<nlohmann::json>("runtimePlan", 10);
    info.engine_log_path = r.field<std::string>("engineLogPath", 11);
    info.app_version = r.field<std::string>("appVersion", 12);
    info.engine_name = r.field<std::string>("engineName", 13);
    info.build_revision = r.optional_field<std::string>("buildRevision", 14);
    info.last_event_ms = r.field<std::uint64_t>("lastEventMs", 15);
    return std::tuple{std::move(info), std::move(backend_json), std::move(plan_json)};
  });
  if (!fields) {
    return fail(fields.error());
  }
  auto& [info, backend_json, plan_json] = *fields;
  auto backend = decode_backend_member(backend_json);
  if (!backend) {
    return fail(backend.error());
  }
  auto plan = decode_plan_member(plan_json);
  if (!plan) {
    return fail(plan.error());
  }
  info.backend = std::move(*backend);
  info.runtime_plan = std::move(*plan);
  return std::move(info);
}

}  // namespace

nlohmann::ordered_json runtime_info_json(const engine::RuntimeInfo& info) {
  nlohmann::ordered_json json;
  json["publicApiBase"] = info.public_api_base;
  json["internalLlamaBase"] = info.internal_llama_base;
  json["backend"] = backend_config_to_window_json(info.backend);
  json["selectedModel"] = nullable_json(info.selected_model);
  json["runningModel"] = nullable_json(info.running_model);
  json["llamaServerFound"] = info.llama_server_found;
  json["contextWindow"] = info.context_window;
  json["modelRunning"] = info.model_running;
  json["modelReady"] = info.model_ready;
  json["modelLoadActive"] = info.model_load_active;
  json["runtimePlan"] =
      info.runtime_plan ? runtime_plan_json(*info.runtime_plan) : nlohmann::ordered_json(nullptr);
  json["engineLogPath"] = info.engine_log_path;
  json["appVersion"] = info.app_version;
  json["engineName"] = info.engine_name;
  json["buildRevision"] = nullable_json(info.build_revision);
  json["lastEventMs"] = info.last_event_ms;
  return json;
}

Result<engine::RuntimeInfo> parse_runtime_info(std::string_view text) {
  return parse_named_record(text, kRuntimeInfoForm, decode_runtime_info);
}

}  // namespace vellumo::engine
