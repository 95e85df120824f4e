/*
 * Builds the record RuntimeState starts with; both optionals stay empty, so no warm-up is reported
 * before one has run.
 */
#include "core/records/smart_prefix_status.h"

namespace vellumo::engine {

SmartPrefixStatus smart_prefix_status_default() {
  return SmartPrefixStatus{
      .stage = "learning",
      .detail = "Waiting for repeated system/developer instructions from real Hermes requests",
      .last_duration_ms = std::nullopt,
      .last_warmed_generation = std::nullopt,
  };
}

}  // namespace vellumo::engine
