/*
 * Admits a chat request to the BrambleDex backend or answers it with a refusal. The readiness
 * check probes the runner once, and the status it gets decides between refusal and admission,
 * supplies the generation and guard reason kept on the request, and leads to the model pin as the
 * last step. A later status can be held against the kept guard reason with same_guard_reason.
 */
#include "chat/gates/brambledex_gate.h"

#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "api/json_response.h"
#include "chat/admission/resource_guard_response.h"
#include "chat/gateway_error.h"
#include "core/settings/backend_config.h"
#include "engine/model_files/same_model_identity.h"
#include "engines/brambledex_probe.h"

namespace vellumo::chat {

namespace {

constexpr std::string_view kPinnedQwen4Model = "Qwen4-35B-A3B-Uncensored-Q4_K_M";

api::CompleteResponse not_ready_response(const ChatRequest& request,
                                         const engines::BrambleDexRuntimeStatus& status) {
  // The code is derived from the wording of the detail, case-sensitively: "free RAM below 4 GB"
  // gives RAM_PRESSURE, "ram below" gives MODEL_NOT_READY.
  const bool ram_pressure = status.detail.find("RAM_PRESSURE") != std::string::npos ||
                            status.detail.find("RAM below") != std::string::npos;
  nlohmann::json error;
  error["message"] = status.detail;
  error["type"] = "vellumo_error";
  error["code"] = ram_pressure ? "RAM_PRESSURE" : "MODEL_NOT_READY";
  error["phase"] = status.phase;
  nlohmann::json body;
  body["error"] = std::move(error);
  return with_request_id(api::json_response(http::status::service_unavailable, body),
                         request.request_id);
}

bool tolerated_guard_reason(std::string_view reason) {
  return reason == kRamRecoveryReason || is_gpu_cooling_reason(reason);
}

// True means the name may be replaced by the pinned one. A model that is not a string, such as
// null or 7, also counts, so it is overwritten rather than refused.
bool pins_to_brambledex(const nlohmann::json& model) {
  if (!model.is_string()) {
    return true;
  }
  const auto& name = model.get_ref<const std::string&>();
  return name.empty() || name == core::kBrambleDexModel ||
         engine::same_model_identity(name, kPinnedQwen4Model);
}

StageResult<> pin_brambledex_model(ChatRequest& request) {
  // A body that is an array or a plain value has no model field to pin and passes unchanged;
  // operator[] with a key below needs an object.
  if (!request.body.is_object()) {
    return {};
  }
  const auto model = request.body.find("model");
  if (model != request.body.end() && !pins_to_brambledex(*model)) {
    return std::unexpected(refuse(request.request_id, http::status::bad_request,
                                  "BrambleDex serves the pinned Qwen4 35B model only"));
  }
  // Adds the field when it was absent, so an object body leaves this gate naming the model in
  // every admitted case.
  request.body["model"] = std::string(core::kBrambleDexModel);
  return {};
}

}  // namespace

boost::asio::awaitable<StageResult<>> check_brambledex_readiness(ChatRequest& request) {
  if (request.backend.mode != core::BackendMode::brambledex) {
    co_return StageResult<>{};
  }
  if (request.endpoint_kind != core::EndpointKind::chat_completions) {
    co_return std::unexpected(refuse(request.request_id, http::status::bad_request,
                                     "BrambleDex supports chat/completions only"));
  }
  const auto status = co_await engines::probe_brambledex_runtime(
      *request.state, request.timing.brambledex_status_probe);
  if (!status) {
    co_return std::unexpected(refuse(request.request_id, http::status::service_unavailable,
                                     "BrambleDex readiness check failed; see Engine log."));
  }
  if (!status->ready) {
    co_return std::unexpected(not_ready_response(request, *status));
  }
  // Stored before the guard reason is judged, so a request refused below carries it too.
  request.runtime_generation = status->runtime_generation;
  if (status->admission_reason) {
    if (!tolerated_guard_reason(*status->admission_reason)) {
      co_return std::unexpected(
          with_request_id(resource_guard_response(*status->admission_reason), request.request_id));
    }
    // Kept so that a later status can be compared with the reason this request was admitted under.
    request.guard_reason = status->admission_reason;
  }
  co_return pin_brambledex_model(request);
}

bool same_guard_reason(const engines::BrambleDexRuntimeStatus& status,
                       const std::optional<std::string>& remembered) {
  // Optionals compare by presence and then by text, so a reason that appears, disappears or is
  // reworded gives false.
  return status.ready && status.admission_reason == remembered;
}

}  // namespace vellumo::chat
