/*
 * Runs the checks between body parsing and the later chat stages, filling in the request's facts
 * as it goes. check_intake_rules depends on its order: routing facts feed the sliding decision,
 * which in turn feeds the loopback and image checks. The first refusal ends the run, leaving the
 * facts set so far in the request.
 */
#include "chat/intake/intake_rules.h"

#include <optional>
#include <string_view>
#include <utility>

#include "chat/gateway_error.h"
#include "chat/intake/automatic_sliding.h"
#include "chat/intake/last_launch_facts.h"
#include "chat/intake/moktal_size_gate.h"
#include "chat/intake/recall_credentials.h"
#include "chat/intake/request_images.h"
#include "chat/intake/request_inspection.h"
#include "chat/intake/sliding_mode.h"
#include "chat/intake/task_kind_tally.h"
#include "core/runtime_state.h"
#include "core/settings/backend_config.h"

namespace vellumo::chat {

namespace {

bool backend_is_brambledex(const core::RuntimeState& state) {
  return state.backend_config
      .read([](const core::BackendConfig& config) {
        return config.mode == core::BackendMode::brambledex;
      })
      .value_or(false);
}

bool external_vision_enabled(const core::RuntimeState& state) {
  return state.vl_config.read([](const VlConfig& config) { return config.enabled; })
      .value_or(false);
}

// The facts that route the request: images, the backend kind, external vision, the peer.
void note_routing_facts(ChatRequest& request) {
  request.image_input = has_image_input(request.body);
  request.brambledex_backend = backend_is_brambledex(*request.state);
  // Depends on the two assignments above. BrambleDex is excluded, so its image requests go to the
  // sliding image rule instead.
  request.external_vision = request.image_input && !request.brambledex_backend &&
                            external_vision_enabled(*request.state);
  request.peer_loopback = peer_is_loopback(request.peer);
}

// Loopback chat requests count in the task-kind tally by their declared kind.
void count_task_kind(const ChatRequest& request) {
  // Uses peer_loopback, so note_routing_facts must have run.
  if (!request.peer_loopback || request.endpoint_kind != core::EndpointKind::chat_completions) {
    return;
  }
  const auto task_kind = unique_header_text(request.headers, "x-vellumo-task-kind");
  // An unreadable context window is passed on as 0 rather than leaving the request out of the
  // tally.
  const std::uint32_t context_window = request.state->context_window.get().value_or(0);
  task_kind_profile(task_kind, request.image_input, context_window);
}

// A sliding request must be plain enough for the planner; images only where its path takes
// them (the recall harnesses, automatic sliding, BrambleDex).
StageResult<> check_sliding_request(const ChatRequest& request) {
  if (!request.sliding_active) {
    return {};
  }
  // Without one of these three grounds, a sliding request may not carry images, and
  // extract_request_images supplies the text of the refusal.
  const bool multimodal_allowed = request.recall_harness_mode || request.automatic_sliding ||
                                  brambledex_image_rule(request);
  auto checked = extract_request_images(request.body, multimodal_allowed);
  if (!checked) {
    return std::unexpected(
        refuse(request.request_id, http::status::bad_request, std::move(checked.error())));
  }
  return {};
}

}  // namespace

StageResult<> check_intake_rules(ChatRequest& request) {
  // Two layers: an error for a bad header, and inside a good result an optional that is empty when
  // no mode was asked for. That is why the code below passes on *mode.
  const auto mode = read_sliding_mode(request.headers);
  if (!mode) {
    return std::unexpected(refuse(request.request_id, http::status::bad_request, mode.error()));
  }
  request.sliding_mode = *mode;
  note_routing_facts(request);
  // Comes before the gates, so a request refused further down is still counted.
  count_task_kind(request);
  if (auto fits = check_moktal_size_gate(request); !fits) {
    return fits;
  }
  // Needs the images, backend, vision and peer facts noted above; sliding_active has no decided
  // value before this call.
  decide_sliding(request, *mode);
  request.vision_capable = request.image_input && engine_is_vision_capable(*request.state);
  request.verified_local_model = is_verified_local_model(request, *mode);
  if (auto credentials = check_recall_credentials(request, *mode); !credentials) {
    return credentials;
  }
  // Also meets slides the client did not ask for: a BrambleDex chat request with images from a
  // remote peer is refused here. A credential refusal takes precedence, as it was returned
  // earlier.
  if (request.sliding_active && !request.peer_loopback) {
    return std::unexpected(refuse(request.request_id, http::status::forbidden,
                                  "Sliding archive requires a loopback client"));
  }
  return check_sliding_request(request);
}

}  // namespace vellumo::chat
