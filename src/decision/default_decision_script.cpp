/*
 * Defines the registration call with an empty body, so it has no effect.
 */
#include "decision/default_decision_script.h"

namespace vellumo::decision {

void register_default_decision_script(const std::filesystem::path&) {}

}  // namespace vellumo::decision
