/*
 * Judges the context an engine reports against the requested total and one slot's share of it. A
 * smaller value is accepted only when the log confirms a training cap for exactly that share;
 * otherwise the load counts as mismatched.
 */
#include "engine/load/context_cap.h"

#include <algorithm>

#include <fmt/format.h>

namespace vellumo::engine {

namespace {

// Whether one line of the log names the engine's training-context cap of `per_slot` tokens.
bool log_names_training_cap(std::string_view log, std::uint32_t per_slot) {
  const std::string slot_context = fmt::format("slot context ({})", per_slot);
  while (!log.empty()) {
    const auto end = log.find('\n');
    // Without a further newline `end` is npos, and substr then takes the whole rest, so an
    // unterminated last line is searched too.
    std::string_view line = log.substr(0, end);
    if (line.ends_with('\r')) {
      line.remove_suffix(1);
    }
    // All three texts must stand on the same line; spread over several lines they prove nothing.
    if (line.find(slot_context) != std::string_view::npos &&
        line.find("training context") != std::string_view::npos &&
        line.find("capping") != std::string_view::npos) {
      return true;
    }
    log = end == std::string_view::npos ? std::string_view() : log.substr(end + 1);
  }
  return false;
}

}  // namespace

Result<std::optional<std::string>> check_context_cap(std::uint32_t requested_total,
                                                     std::uint32_t slots, std::uint32_t reported,
                                                     std::string_view engine_log) {
  // A slot count of 0 is treated as 1, which also keeps the division below defined.
  const std::uint32_t slot_count = std::max<std::uint32_t>(slots, 1);
  const std::uint32_t per_slot = requested_total / slot_count;
  // For 65536 over 2 slots, both 65536 and 32768 are accepted without a note.
  if (reported == requested_total || reported == per_slot) {
    return std::optional<std::string>();
  }
  // With a share of 32768, a report of 8192 passes if the log names the cap; 0 or 40000 is an
  // error whatever the log says.
  if (reported != 0 && reported < per_slot && log_names_training_cap(engine_log, per_slot)) {
    return std::optional(fmt::format(
        "Requested {0} context tokens, but llama-server capped the model to {1} tokens (GGUF "
        "training context). The model is usable at {1}; choose a model trained for {0} or more "
        "tokens to use the full requested context.",
        requested_total, reported));
  }
  return fail(fmt::format(
      "Unexpected llama-server context mismatch: requested {} tokens over {} slot(s), so the "
      "engine should report {}, but it reports {}. No confirmed model-training cap was logged; "
      "check the engine log and runtime process before retrying.",
      requested_total, slot_count, per_slot, reported));
}

}  // namespace vellumo::engine
