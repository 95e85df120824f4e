/*
 * Works out how much output fits beside a counted input and writes it into the request. The limit
 * is part of the body being counted, so count_with_output sets it first and counts afterwards.
 */
#include "context/counting/output_grant.h"

#include <algorithm>

#include "chat/rewriting/output_reserve.h"
#include "context/counting/plan_exact_tokens.h"
#include "context/counting/token_budget.h"

namespace vellumo::context {

std::optional<std::uint32_t> output_room(std::uint32_t input, std::uint32_t budget,
                                         std::uint32_t reserve, std::uint32_t floor) {
  // Keeps the unsigned subtraction below from wrapping. With a budget of 8192 and an input of 6000
  // the room is 1168.
  if (add_tokens(input, kPlanMargin) > budget) return std::nullopt;
  const std::uint32_t room = budget - input - kPlanMargin;
  const std::uint32_t granted = std::min(room, reserve);
  // The floor is compared with the room, not the grant: a reserve of 500 is granted in full under
  // a floor of 1000 if the room is 1168.
  if (room < floor || granted == 0) return std::nullopt;
  return granted;
}

std::expected<void, ContextBudgetError> set_output(nlohmann::json& request, std::uint32_t granted) {
  if (!chat::set_max_tokens(request, granted)) {
    return std::unexpected(ContextBudgetError::of(ContextBudgetError::Kind::InvalidBudget));
  }
  return {};
}

std::expected<std::optional<std::uint32_t>, ContextBudgetError> count_with_output(
    nlohmann::json& request, std::uint32_t granted, std::uint32_t budget,
    ExactCountContext& context) {
  if (auto set = set_output(request, granted); !set) return std::unexpected(set.error());
  const ExactCount tokens = plan_exact_tokens(context, request);
  if (!tokens) return std::unexpected(tokens.error());
  // The request keeps the new limit even when the answer is none.
  if (!fits_budget(*tokens, granted, kPlanMargin, budget)) return std::nullopt;
  return *tokens;
}

}  // namespace vellumo::context
