/*
 * Decides whether a turn skips the router and names the first reason that applies. Callers take
 * the facts once with read_main_runtime_facts and pass them to decision_skip_code or
 * shadow_skip_code, which share the runtime checks and add their own. The order of the checks
 * matters, since only the first match is returned.
 */
#include "chat/admission/router_skip.h"

#include <cstddef>
#include <cstdint>

#include "core/settings/backend_config.h"
#include "decision/turn_has_image_input.h"

namespace vellumo::chat {

namespace {

constexpr std::uint64_t kRouterRamFloor = 12ULL << 30;
constexpr std::size_t kContextRecoveryBodyBytes = 262'144;

// The skips for the state of the main runtime, in their order; `engine_counts` says whether
// requests in flight keep the router away.
std::optional<std::string_view> runtime_skip(const MainRuntimeFacts& facts, bool engine_counts) {
  // Loading is tested before RAM, so a load that also uses up memory is reported as loading.
  if (facts.model_loading) {
    return "MAIN_MODEL_LOADING";
  }
  if (!facts.ram_sufficient) {
    return "MAIN_RAM_PRIORITY";
  }
  if (engine_counts && facts.other_requests_active) {
    return "MAIN_ENGINE_ACTIVE";
  }
  return std::nullopt;
}

}  // namespace

MainRuntimeFacts read_main_runtime_facts(const core::RuntimeState& state) {
  const auto memory = state.physical_memory();
  // If memory cannot be read, ram_sufficient is false and the router is skipped.
  return MainRuntimeFacts{.model_loading = state.load_busy.load() != 0,
                          .ram_sufficient = memory && memory->available_bytes >= kRouterRamFloor,
                          .other_requests_active = state.active_requests.load() != 0};
}

std::optional<std::string_view> decision_skip_code(const ChatRequest& request,
                                                   const MainRuntimeFacts& facts) {
  if (!request.peer_loopback) {
    return "NON_LOOPBACK";
  }
  if (request.endpoint_kind != core::EndpointKind::chat_completions) {
    return "UNSUPPORTED_ENDPOINT";
  }
  const bool brambledex = request.backend.mode == core::BackendMode::brambledex;
  // BrambleDex passes false here, so its other active requests do not keep the router away;
  // shadow_skip_code passes true for every mode.
  if (auto skip = runtime_skip(facts, !brambledex)) {
    return skip;
  }
  if (request.body_bytes >= kContextRecoveryBodyBytes) {
    return "CONTEXT_RECOVERY_PRIORITY";
  }
  // The body is inspected only when image_input is set. Images from earlier turns alone do not
  // cause the skip.
  if (request.image_input && decision::turn_has_image_input(request.body)) {
    return "VISION_TURN";
  }
  return std::nullopt;
}

std::optional<std::string_view> shadow_skip_code(const ChatRequest& request,
                                                 const MainRuntimeFacts& facts) {
  if (auto skip = runtime_skip(facts, true)) {
    return skip;
  }
  if (!request.context_prompt_tokens) {
    return "CONTEXT_RECOVERY_PRIORITY";
  }
  return std::nullopt;
}

}  // namespace vellumo::chat
