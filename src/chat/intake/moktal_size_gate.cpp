/*
 * Estimates a request's prompt size in tokens and compares it with the loaded context window,
 * turning an excess into a 400 refusal. check_moktal_size_gate reads the shared state and writes
 * the request; the two functions it calls only compute.
 */
#include "chat/intake/moktal_size_gate.h"

#include <algorithm>

#include <fmt/format.h>

#include "chat/gateway_error.h"
#include "chat/intake/last_launch_facts.h"
#include "chat/intake/request_inspection.h"

namespace vellumo::chat {

std::uint32_t moktal_size_estimate(const nlohmann::json& body, std::uint64_t body_bytes) {
  // The server's body limit keeps this quotient far below 2^32.
  const auto by_bytes = static_cast<std::uint32_t>(body_bytes * 2 / 7);
  // A body of 7,000 bytes gives 2,000 by bytes; if its prompt members hold 4,000 characters, the
  // text estimate is 1,000 and 2,000 wins.
  return std::max(estimate_prompt_tokens(body), by_bytes);
}

std::optional<std::string> context_window_excess(std::uint32_t estimate,
                                                 std::uint32_t context_window) {
  // An estimate equal to the window still fits.
  if (context_window == 0 || estimate <= context_window) {
    return std::nullopt;
  }
  return fmt::format(
      "CONTEXT_WINDOW_EXCEEDED: prepared prompt (~{} tokens est.) exceeds candidate context {}. "
      "Start a new session, enable sliding/compaction, or load a 64K GGUF model in Models.",
      estimate, context_window);
}

StageResult<> check_moktal_size_gate(ChatRequest& request) {
  if (request.endpoint_kind != core::EndpointKind::chat_completions ||
      request.sliding_mode.has_value() || !moktal_engine_selected(*request.state)) {
    return {};
  }
  // A window that cannot be read becomes 0, which context_window_excess lets pass.
  const std::uint32_t context_window = request.state->context_window.get().value_or(0);
  const std::uint32_t estimate = moktal_size_estimate(request.body, request.body_bytes);
  // Stored before the comparison, so the estimate stays on the request whether it passes or is
  // refused.
  request.size_estimate = estimate;
  if (auto excess = context_window_excess(estimate, context_window)) {
    return std::unexpected(
        refuse(request.request_id, http::status::bad_request, std::move(*excess)));
  }
  return {};
}

}  // namespace vellumo::chat
