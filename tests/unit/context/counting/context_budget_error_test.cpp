// The debug forms of the counting errors, which the chat pipeline reads back out of texts.
#include "context/counting/context_budget_error.h"

#include <gtest/gtest.h>

#include <string>

namespace vellumo::context {
namespace {

using Kind = ContextBudgetError::Kind;

// One error with the exact text expected for it. GoogleTest puts the name into the test's own
// name, so it must be unique in the list and hold just letters, digits and underscores.
struct FormCase {
  const char* name;
  ContextBudgetError error;
  const char* form;
};

class DebugForms : public ::testing::TestWithParam<FormCase> {};

TEST_P(DebugForms, AreTheVariantWithItsPayload) {
  EXPECT_EQ(debug_form(GetParam().error), GetParam().form);
}

// Kinds without a payload print as their bare name. A time-out prints its three fields by name,
// with the stage in quotes; an HTTP status stands bare in parentheses, as in TokenizerHttp(503),
// while a refusal text stands there in quotes. Because the chat pipeline reads these texts back, a
// change of spacing, quoting or field order here is a change of format for it too. The raw string
// literals keep the inner quotes readable without escapes.
INSTANTIATE_TEST_SUITE_P(
    ContextBudgetError, DebugForms,
    ::testing::Values(
        FormCase{"invalid_budget", ContextBudgetError::of(Kind::InvalidBudget), "InvalidBudget"},
        FormCase{"unsupported", ContextBudgetError::of(Kind::UnsupportedMessage),
                 "UnsupportedMessage"},
        FormCase{"tool_chain", ContextBudgetError::of(Kind::InvalidToolChain), "InvalidToolChain"},
        FormCase{"pending", ContextBudgetError::of(Kind::PendingTools), "PendingTools"},
        FormCase{"protected", ContextBudgetError::of(Kind::ProtectedContextTooLarge),
                 "ProtectedContextTooLarge"},
        FormCase{"planner_deadline", ContextBudgetError::timeout("planner_deadline", 3, 60012),
                 R"(TokenizerTimeout { stage: "planner_deadline", calls: 3, elapsed_ms: 60012 })"},
        FormCase{"unavailable", ContextBudgetError::of(Kind::TokenizerUnavailable),
                 "TokenizerUnavailable"},
        FormCase{"timeout", ContextBudgetError::timeout("native_call", 3, 1200),
                 R"(TokenizerTimeout { stage: "native_call", calls: 3, elapsed_ms: 1200 })"},
        FormCase{"http", ContextBudgetError::http(503), "TokenizerHttp(503)"},
        FormCase{"resource", ContextBudgetError::resource_refusal("GPU_UNSAFE: native safety stop"),
                 R"(TokenizerResource("GPU_UNSAFE: native safety stop"))"},
        FormCase{"invalid", ContextBudgetError::of(Kind::TokenizerInvalidResponse),
                 "TokenizerInvalidResponse"},
        FormCase{"search_limit", ContextBudgetError::of(Kind::SearchLimit), "SearchLimit"},
        FormCase{"cancelled", ContextBudgetError::of(Kind::Cancelled), "Cancelled"}),
    [](const auto& test_case) { return std::string(test_case.param.name); });

}  // namespace
}  // namespace vellumo::context
