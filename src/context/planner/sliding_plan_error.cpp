/*
 * Names the kind of error from the variant alternative held; a failed get_if leaves only the
 * recall error for std::get.
 */
#include "context/planner/sliding_plan_error.h"

#include <fmt/format.h>

namespace vellumo::context {

std::string debug_form(const SlidingPlanError& error) {
  if (const auto* budget = std::get_if<ContextBudgetError>(&error.error)) {
    return fmt::format("Sliding({})", debug_form(*budget));
  }
  return fmt::format("Recall({})", debug_form(std::get<RecallReferenceError>(error.error)));
}

}  // namespace vellumo::context
