/*
 * Works out whether a chat request slides and whether the gateway chose that itself.
 * decide_sliding identifies the client, tries the DeepSeek Harness's own rule, then the lab route,
 * and combines the result with the client's mode and the BrambleDex image rule. The helpers read
 * the body defensively, because the body parse also accepts values that are not objects.
 */
#include "chat/intake/automatic_sliding.h"

#include <cstdint>

#include "agents/harness_recall_mode.h"
#include "agents/harness_scope.h"
#include "chat/gates/local_model_check.h"
#include "chat/intake/request_inspection.h"
#include "core/settings/backend_config.h"

namespace vellumo::chat {

namespace {

// Conversations longer than this are worth sliding on the harness lab profiles.
constexpr std::uint64_t kLabRouteMessages = 31;

// A missing "messages" member or one that is not an array counts as 0, so such a body is never
// long enough for the lab route.
std::uint64_t message_count(const nlohmann::json& body) {
  if (!body.is_object()) {
    return 0;
  }
  const auto messages = body.find("messages");
  return messages != body.end() && messages->is_array() ? messages->size() : 0;
}

bool has_tools(const nlohmann::json& body) {
  if (!body.is_object()) {
    return false;
  }
  const auto tools = body.find("tools");
  return tools != body.end() && tools->is_array() && !tools->empty();
}

// What the DeepSeek Harness's own rule decides for a request without images.
bool deepseek_harness_slides(const ChatRequest& request, std::optional<SlidingMode> mode) {
  // A body without a model is reported as not local, and local_model_matches with its locks is
  // then not called.
  const auto model = body_model(request.body);
  return agents::check_deepseek_harness_recall(agents::HarnessRecallRequest{
      .mode = mode,
      .harness = request.client_kind,
      .loopback = request.peer_loopback,
      .local_model = model && local_model_matches(*request.state, *model),
      .message_count = message_count(request.body),
      .body_bytes = request.body_bytes,
      .has_tools = has_tools(request.body),
  });
}

bool lab_route_slides(const ChatRequest& request, std::optional<SlidingMode> mode) {
  // The comparison is strict: 31 messages do not slide, 32 can.
  return !request.external_vision && message_count(request.body) > kLabRouteMessages &&
         harness_lab_route_matches(mode, request.client_kind, request.peer_loopback,
                                   body_model(request.body), request.brambledex_backend);
}

}  // namespace

bool harness_lab_route_matches(std::optional<SlidingMode> mode, agents::ClientHarness client,
                               bool loopback, std::optional<std::string_view> model,
                               bool brambledex_backend) {
  if (client != agents::ClientHarness::deepseek_harness || !loopback) {
    return false;
  }
  // An absent model equals neither name, so a request without one fails both profiles.
  const bool pinned_qwen4 = !mode && model == agents::kFixedLocalModelFileName;
  // The pinned file must come without a mode, while this profile also accepts two explicit ones;
  // any other mode, even with the right model, does not match.
  const bool brambledex_lab =
      brambledex_backend &&
      (!mode || mode == SlidingMode::recall || mode == SlidingMode::adaptive) &&
      model == core::kBrambleDexModel;
  return pinned_qwen4 || brambledex_lab;
}

bool brambledex_image_rule(const ChatRequest& request) {
  return request.brambledex_backend && request.image_input &&
         request.endpoint_kind == core::EndpointKind::chat_completions;
}

void decide_sliding(ChatRequest& request, std::optional<SlidingMode> mode) {
  // Set before the endpoint test because other endpoint kinds need the client kind too, and
  // because both sliding rules below read it.
  request.client_kind = agents::detect_client_harness(request.headers);
  if (request.endpoint_kind != core::EndpointKind::chat_completions) {
    return;
  }
  // Images rule out the harness's own rule but not the lab route, which is barred only by external
  // vision.
  request.automatic_sliding = !request.image_input && deepseek_harness_slides(request, mode);
  if (!request.automatic_sliding) {
    request.automatic_sliding = lab_route_slides(request, mode);
  }
  // External vision overrides everything here, even a mode the client sent; automatic_sliding can
  // still be true only where external vision is off or the harness rule saw no images.
  request.sliding_active = !request.external_vision &&
                           (mode || request.automatic_sliding || brambledex_image_rule(request));
  request.recall_harness_mode = agents::is_recall_harness_mode(mode);
}

}  // namespace vellumo::chat
