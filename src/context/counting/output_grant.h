#pragma once
// Granting output to a planned request: the room its input leaves, and writing that room back
// as its "max_tokens" with a fresh count.
#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>

#include "context/counting/context_budget_error.h"
#include "context/counting/exact_count_context.h"

namespace vellumo::context {

// Tokens every plan keeps spare besides its input and output.
inline constexpr std::uint32_t kPlanMargin = 1024;

// budget - input - 1024 capped at `reserve`; none when the input leaves no such room, when the
// room is below `floor`, or when the grant would be 0. Pure.
std::optional<std::uint32_t> output_room(std::uint32_t input, std::uint32_t budget,
                                         std::uint32_t reserve, std::uint32_t floor);

// Makes `granted` the request's only output limit ("max_tokens"). InvalidBudget, with the
// request unchanged, when `granted` is 0 or the request is not a JSON object.
std::expected<void, ContextBudgetError> set_output(nlohmann::json& request, std::uint32_t granted);

// Sets `request`'s only output limit to `granted` and counts it: the count when count +
// granted + 1024 <= budget, none otherwise. Errors: InvalidBudget when the limit cannot be
// set (`request` is then unchanged), the errors of plan_exact_tokens.
std::expected<std::optional<std::uint32_t>, ContextBudgetError> count_with_output(
    nlohmann::json& request, std::uint32_t granted, std::uint32_t budget,
    ExactCountContext& context);

}  // namespace vellumo::context
