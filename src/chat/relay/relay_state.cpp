/*
 * Takes the relay's figures as they stand at the call, so later changes to counters or metrics
 * don't reach an entry already made.
 */
#include "chat/relay/relay_state.h"

#include <algorithm>
#include <chrono>
#include <utility>

namespace vellumo::chat {

std::uint64_t ResponseRelay::elapsed_ms() const {
  // The qualification is needed: a plain elapsed_ms would find this member instead of the free
  // function.
  return vellumo::elapsed_ms(system_clock(), request_start);
}

core::InferenceLogEntry ResponseRelay::entry(core::LogLevel level, std::string stage,
                                             std::string message) const {
  core::InferenceLogEntry entry(request_id, level, std::move(stage), std::move(message));
  entry.model = model;
  entry.stream = stream;
  entry.elapsed_ms = elapsed_ms();
  entry.status_code = status;
  entry.bytes = bytes;
  entry.chunks = chunks;
  entry.ttft_ms = first_content_ms;
  entry.context_window = context_window;
  entry.metrics = metrics;
  return entry;
}

}  // namespace vellumo::chat
