/*
 * Sorts requests into the agent kinds from facts that the intake rules have already set, so the
 * answers mean nothing before check_intake_rules has run.
 */
#include "chat/intake/agent_request_kind.h"

#include <cstddef>

namespace vellumo::chat {

namespace {

constexpr std::size_t kLongContextBodyBytes = 262'144;

}  // namespace

bool is_automatic_agent_request(const ChatRequest& request) {
  return request.automatic_sliding &&
         request.client_kind == agents::ClientHarness::deepseek_harness;
}

bool is_verified_recall_request(const ChatRequest& request) { return request.verified_local_model; }

bool is_managed_agent_request(const ChatRequest& request) {
  return is_automatic_agent_request(request) || is_verified_recall_request(request);
}

bool is_long_context_shadow_candidate(const ChatRequest& request) {
  // With images and automatic sliding ruled out, an active slide can come only from a mode the
  // client sent. The size limit is inclusive: 262,144 bytes qualify, 262,143 do not.
  return !request.image_input && is_verified_recall_request(request) &&
         request.recall_key.has_value() && !request.automatic_sliding && request.sliding_active &&
         request.endpoint_kind == core::EndpointKind::chat_completions && request.peer_loopback &&
         request.body_bytes >= kLongContextBodyBytes;
}

}  // namespace vellumo::chat
