/*
 * Turns a budget error into its text: one switch names the kind, a second adds the details that
 * the time-out, HTTP and resource kinds carry.
 */
#include "context/counting/context_budget_error.h"

#include <fmt/format.h>

namespace vellumo::context {

namespace {

// The names are part of the text that is read back elsewhere, so a changed spelling changes that
// format.
std::string_view variant_name(ContextBudgetError::Kind kind) {
  using Kind = ContextBudgetError::Kind;
  switch (kind) {
    case Kind::InvalidBudget:
      return "InvalidBudget";
    case Kind::UnsupportedMessage:
      return "UnsupportedMessage";
    case Kind::InvalidToolChain:
      return "InvalidToolChain";
    case Kind::PendingTools:
      return "PendingTools";
    case Kind::ProtectedContextTooLarge:
      return "ProtectedContextTooLarge";
    case Kind::TokenizerUnavailable:
      return "TokenizerUnavailable";
    case Kind::TokenizerTimeout:
      return "TokenizerTimeout";
    case Kind::TokenizerHttp:
      return "TokenizerHttp";
    case Kind::TokenizerResource:
      return "TokenizerResource";
    case Kind::TokenizerInvalidResponse:
      return "TokenizerInvalidResponse";
    case Kind::SearchLimit:
      return "SearchLimit";
    case Kind::Cancelled:
      return "Cancelled";
  }
  // Reached only by a value outside the enumerators, since the switch has a case for each of them.
  return "Unknown";
}

}  // namespace

std::string debug_form(const ContextBudgetError& error) {
  const std::string_view name = variant_name(error.kind);
  switch (error.kind) {
    case ContextBudgetError::Kind::TokenizerTimeout:
      // Doubled braces print as single ones. The stage goes between the quotes unescaped, which
      // relies on it being a fixed text without quotes.
      return fmt::format("{} {{ stage: \"{}\", calls: {}, elapsed_ms: {} }}", name, error.stage,
                         error.calls, error.elapsed_ms);
    case ContextBudgetError::Kind::TokenizerHttp:
      return fmt::format("{}({})", name, error.status);
    case ContextBudgetError::Kind::TokenizerResource:
      return fmt::format("{}(\"{}\")", name, error.resource);
    default:
      return std::string(name);
  }
}

}  // namespace vellumo::context
