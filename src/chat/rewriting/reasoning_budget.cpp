/*
 * Works out a thinking budget from the output limit and the requested effort and stores it in the
 * body. apply_reasoning_budget checks its conditions first, then asks effort_cap for the ceiling,
 * and writes only after both have passed, so a request that gets no budget is left as it came.
 */
#include "chat/rewriting/reasoning_budget.h"

#include <algorithm>
#include <string>
#include <string_view>

namespace vellumo::chat {

namespace {

constexpr std::uint32_t kMinOutputForBudget = 1024;
constexpr std::uint32_t kSmallBudget = 1024;

// The budget cap of the body's "reasoning_effort", none for any other value or absence.
std::optional<std::uint32_t> effort_cap(const nlohmann::json& body) {
  const auto effort = body.find("reasoning_effort");
  if (effort == body.end() || !effort->is_string()) {
    return std::nullopt;
  }
  const std::string& name = effort->get_ref<const std::string&>();
  if (name == "xhigh") {
    return 8192;
  }
  if (name == "high") {
    return 4096;
  }
  if (name == "low") {
    return 1024;
  }
  return std::nullopt;
}

bool has_tools(const nlohmann::json& body) {
  const auto tools = body.find("tools");
  return tools != body.end() && tools->is_array() && !tools->empty();
}

// Presence alone counts, so a client's null or zero also keeps a budget from being written.
bool has_client_budget(const nlohmann::json& body) {
  return body.contains("reasoning_budget_tokens") || body.contains("thinking_budget_tokens");
}

}  // namespace

std::optional<std::uint32_t> apply_reasoning_budget(nlohmann::json& body, std::uint32_t max_tokens,
                                                    bool enabled, bool small_budget) {
  if (!enabled || !body.is_object() || !has_tools(body) || max_tokens < kMinOutputForBudget ||
      has_client_budget(body)) {
    return std::nullopt;
  }
  const auto cap = effort_cap(body);
  if (!cap) {
    return std::nullopt;
  }
  // The effort must be a known one even with `small_budget`, because its cap was looked up first.
  // With "high", 8000 tokens give min(2000, 4096) = 2000 and 32768 tokens give min(8192, 4096) =
  // 4096.
  const std::uint32_t budget = std::min(max_tokens / 4, small_budget ? kSmallBudget : *cap);
  body["reasoning_budget_tokens"] = budget;
  return budget;
}

}  // namespace vellumo::chat
