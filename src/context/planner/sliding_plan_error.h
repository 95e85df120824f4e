#pragma once
// SlidingPlanError: the error of a compaction strategy, a budget or counting error (`Sliding`)
// or a recall reference error (`Recall`).
#include <string>
#include <variant>

#include "context/counting/context_budget_error.h"
#include "context/recall/recall_references.h"

namespace vellumo::context {

struct SlidingPlanError {
  std::variant<ContextBudgetError, RecallReferenceError> error;

  static SlidingPlanError sliding(ContextBudgetError error) { return {error}; }
  static SlidingPlanError recall(RecallReferenceError error) { return {error}; }
  bool operator==(const SlidingPlanError&) const = default;
};

// The variant name with the payload's debug form in parentheses: "Sliding(SearchLimit)",
// "Sliding(TokenizerHttp(429))", "Recall(TooManyReferences)".
std::string debug_form(const SlidingPlanError& error);

}  // namespace vellumo::context
