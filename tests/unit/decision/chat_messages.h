#pragma once
// Chat messages as the router's tests build their request bodies.
#include <nlohmann/json.hpp>

namespace vellumo::decision::testing {

inline nlohmann::json message(const char* role, nlohmann::json content) {
  return {{"role", role}, {"content", std::move(content)}};
}

// The time reminder the gateway puts into a conversation.
inline nlohmann::json time_reminder() {
  return message("user",
                 "Time sampled while preparing turn 1, step 1: 2025-01-31T09:15:00Z[UTC]\n"
                 "Browser time zone for this request: UTC. Interpret otherwise-unqualified dates "
                 "and times in this zone.\n"
                 "Elapsed since the preceding model-visible message: unavailable.");
}

}  // namespace vellumo::decision::testing
