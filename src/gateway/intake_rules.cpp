/*
 * Lets each request through by answering nullopt without reading it.
 */
#include "gateway/intake_rules.h"

namespace vellumo::gateway {

StageOutcome check_intake_rules(ChatRequest&) { return std::nullopt; }

}  // namespace vellumo::gateway
