#include "engines/owned_engine_stop.h"

#include <string_view>

#include <fmt/format.h>

#include "core/runtime_state.h"

namespace vellumo::engines {

namespace {

// The two failure texts of one engine's stop, each with "{}" for the process id and the error.
struct StopTexts {
  std::string_view kill;
  std::string_view wait;
};

// Ends and reaps the child of `slot` (its whole tree), then empties the slot.
Result<std::optional<std::uint32_t>> stop_slot_child(
    Guarded<std::optional<core::ChildProcessSlot>>& slot, StopTexts texts) {
  auto stopped = slot.with(
      [texts](std::optional<core::ChildProcessSlot>& held) -> Result<std::optional<std::uint32_t>> {
        if (!held || !held->process) {
          held.reset();
          return std::nullopt;
        }
        platform::Child& child = *held->process;
        const std::uint32_t pid = child.pid();
        if (auto killed = child.kill_tree(); !killed) {
          return fail(fmt::format(fmt::runtime(texts.kill), pid, killed.error()));
        }
        if (auto waited = child.wait(); !waited) {
          return fail(fmt::format(fmt::runtime(texts.wait), pid, waited.error()));
        }
        held.reset();
        return pid;
      });
  if (!stopped) return fail(std::move(stopped.error()));
  return std::move(*stopped);
}

}  // namespace

Result<std::optional<std::uint32_t>> stop_runtime_process(core::RuntimeState& state) {
  return stop_slot_child(state.runtime_child, {"Cannot stop BrambleDex runner PID {}: {}",
                                               "Cannot wait for BrambleDex runner PID {}: {}"});
}

Result<std::optional<std::uint32_t>> stop_owned_fenn4_process(core::RuntimeState& state) {
  return stop_slot_child(state.fenn4_child, {"Cannot stop owned Fenn4 PID {}: {}",
                                             "Cannot confirm Fenn4 PID {} shutdown: {}"});
}

}  // namespace vellumo::engines
