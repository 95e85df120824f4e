#pragma once
// ContextBudgetError: why budget planning or exact input-token counting gave no answer. The
// variant numbers are fixed (the debug form and the planner's statistics rely on them): the
// first five come from planning (budget checks, message structure, window selection), the
// others from exact counting.
#include <cstdint>
#include <string>
#include <string_view>

namespace vellumo::context {

struct ContextBudgetError {
  enum class Kind : std::uint8_t {
    InvalidBudget = 0,
    UnsupportedMessage = 1,
    InvalidToolChain = 2,
    PendingTools = 3,
    ProtectedContextTooLarge = 4,
    TokenizerUnavailable = 5,
    TokenizerTimeout = 6,
    TokenizerHttp = 7,
    TokenizerResource = 8,
    TokenizerInvalidResponse = 9,
    SearchLimit = 10,
    Cancelled = 11,
  };

  Kind kind = Kind::TokenizerUnavailable;
  // TokenizerTimeout: where the time ran out ("planner_deadline" or "native_call"), the native
  // count requests made by then, and the milliseconds since the planner run started. The texts
  // of `stage` and `resource` are static.
  std::string_view stage;
  std::uint32_t calls = 0;
  std::uint64_t elapsed_ms = 0;
  std::uint16_t status = 0;   // TokenizerHttp: the engine's HTTP status
  std::string_view resource;  // TokenizerResource: one of the fixed guard texts

  static ContextBudgetError of(Kind kind) { return {.kind = kind}; }
  static ContextBudgetError timeout(std::string_view stage, std::uint32_t calls,
                                    std::uint64_t elapsed_ms) {
    return {
        .kind = Kind::TokenizerTimeout, .stage = stage, .calls = calls, .elapsed_ms = elapsed_ms};
  }
  static ContextBudgetError http(std::uint16_t status) {
    return {.kind = Kind::TokenizerHttp, .status = status};
  }
  static ContextBudgetError resource_refusal(std::string_view text) {
    return {.kind = Kind::TokenizerResource, .resource = text};
  }

  bool operator==(const ContextBudgetError&) const = default;
};

// The debug form that error texts carry, read back by the chat pipeline: the variant name
// ("InvalidBudget", "SearchLimit"), "TokenizerHttp(503)", "TokenizerResource(\"GPU_UNSAFE: native
// safety stop\")", "TokenizerTimeout { stage: \"native_call\", calls: 3, elapsed_ms: 1200 }".
std::string debug_form(const ContextBudgetError& error);

}  // namespace vellumo::context
