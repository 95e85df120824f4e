/*
 * Reads the output limits of a request and raises small ones for one engine.
 * apply_moktal_output_floor decides whether the request qualifies and collects the window and the
 * prompt estimate; raise_output_floor then does the arithmetic on the body alone. Each limit
 * member is handled by itself, so several in one body can end up with different values.
 */
#include "chat/rewriting/output_limits.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "core/runtime_state.h"
#include "chat/intake/last_launch_facts.h"

namespace vellumo::chat {

namespace {

constexpr std::uint64_t kSmallFloor = 1024;
constexpr std::uint64_t kLargeFloor = 8192;
constexpr std::uint64_t kContextReserve = 256;

std::uint64_t output_cap(std::uint32_t context_window, std::uint32_t estimate) {
  // The comparison comes first because the unsigned subtraction would wrap around for a prompt
  // larger than the window.
  const std::uint64_t room = estimate > context_window ? 0 : context_window - estimate;
  return room < kContextReserve ? 0 : room - kContextReserve;
}

}  // namespace

void raise_output_floor(nlohmann::json& body, std::uint32_t context_window,
                        std::uint32_t estimate) {
  if (context_window == 0 || !body.is_object()) {
    return;
  }
  const std::uint64_t cap = output_cap(context_window, estimate);
  constexpr std::array<std::string_view, 3> kLimits{"max_completion_tokens", "max_tokens",
                                                    "max_output_tokens"};
  for (const std::string_view name : kLimits) {
    const auto member = body.find(name);
    if (member == body.end() || !member->is_number_unsigned()) {
      continue;
    }
    const auto value = member->get<std::uint64_t>();
    if (value == 0) {
      continue;
    }
    const std::uint64_t floor = value < kSmallFloor ? kSmallFloor : kLargeFloor;
    // With window 8192 and estimate 7000 the cap is 1192 - 256 = 936, so a limit of 500 aims for
    // 1024 but becomes 936. With a cap of 20000, 1023 becomes 1024 and 1024 becomes 8192. max(cap,
    // value) keeps a limit already above the cap from being lowered.
    const std::uint64_t raised = std::min(std::max(floor, value), std::max(cap, value));
    if (raised > value) {
      *member = raised;
    }
  }
}

void apply_moktal_output_floor(ChatRequest& request) {
  if (request.endpoint_kind != core::EndpointKind::chat_completions || request.sliding_active ||
      !moktal_engine_selected(*request.state)) {
    return;
  }
  // A window of 0 makes raise_output_floor return without a change.
  const std::uint32_t context_window = request.state->context_window.get().value_or(0);
  const auto estimate = request.size_estimate.value_or(
      static_cast<std::uint32_t>(request.body_bytes * 2 / 7));
  raise_output_floor(request.body, context_window, estimate);
}

// The first usable member wins and later ones are not compared: "max_completion_tokens" 0 with
// "max_tokens" 500 gives 500.
std::optional<std::uint64_t> requested_output_limit(const nlohmann::json& body) {
  if (!body.is_object()) {
    return std::nullopt;
  }
  constexpr std::array<std::string_view, 3> kLimits{"max_completion_tokens", "max_tokens",
                                                    "max_output_tokens"};
  for (const std::string_view name : kLimits) {
    const auto member = body.find(name);
    if (member != body.end() && member->is_number_unsigned() &&
        member->get<std::uint64_t>() > 0) {
      return member->get<std::uint64_t>();
    }
  }
  return std::nullopt;
}

}  // namespace vellumo::chat
