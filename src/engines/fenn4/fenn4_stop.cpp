/*
 * Ends the owned Fenn4 child and empties its slot once the child's exit has been seen. The public
 * call runs stop_held inside the slot's lock; that looks for an earlier exit first, then has
 * end_tree end the processes and ended_within poll for the result. Any failure after the ownership
 * check leaves the slot filled, so a later call can try again through the same child handle.
 */
#include "engines/fenn4/fenn4_stop.h"

#include <optional>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "core/runtime_state.h"
#include "platform/process/process_tree_stop.h"

namespace vellumo::engines {

namespace {

using Slot = std::optional<core::ChildProcessSlot>;

constexpr auto kConfirmPoll = std::chrono::milliseconds(20);

// Whether the child has ended, asked again until `within` has passed: a killed tree takes a
// moment to be gone. Error: the exit query's text.
Result<bool> ended_within(platform::Child& child, std::chrono::milliseconds within) {
  // The clock is read after the exit query, so even a zero `within` asks once. With 2 s and a 20
  // ms pause that is at most about 100 queries.
  const auto deadline = std::chrono::steady_clock::now() + within;
  for (;;) {
    const auto exited = child.try_wait();
    if (!exited) return fail(exited.error());
    if (*exited) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(kConfirmPoll);
  }
}

// The tool's stop, and the child's own kill when the tool reports a failure.
Result<void> end_tree(platform::Child& child) {
  const std::uint32_t pid = child.pid();
  const auto tool = platform::stop_process_tree(pid);
  if (!tool) return fail(fmt::format("Cannot stop Fenn4 process tree: {}", tool.error()));
  if (*tool == 0) return {};
  // A nonzero code can also come from a child that ended while the tool ran, so its exit counts as
  // success before the direct kill is tried.
  const auto exited = child.try_wait();
  if (!exited) return fail(fmt::format("Cannot inspect PID {}: {}", pid, exited.error()));
  if (*exited) return {};
  if (auto killed = child.kill(); !killed) {
    return fail(fmt::format("Cannot stop owned Fenn4 PID {}: {}", pid, killed.error()));
  }
  return {};
}

Result<std::string> stop_held(Slot& slot, std::chrono::milliseconds confirm_within) {
  if (!slot || !slot->process) {
    slot.reset();
    return fail(std::string(kFenn4NotOwned));
  }
  platform::Child& child = *slot->process;
  // Copied now because slot.reset() destroys what `child` refers to, and the messages built after
  // it still need the number.
  const std::uint32_t pid = child.pid();
  const auto exited = child.try_wait();
  if (!exited) return fail(fmt::format("Cannot inspect PID {}: {}", pid, exited.error()));
  if (*exited) {
    slot.reset();
    return fmt::format("Vellumo-managed Fenn4 PID {} had already exited", pid);
  }
  if (auto ended = end_tree(child); !ended) return fail(ended.error());
  const auto confirmed = ended_within(child, confirm_within);
  if (!confirmed) {
    return fail(fmt::format("Cannot confirm Fenn4 PID {} shutdown: {}", pid, confirmed.error()));
  }
  if (!*confirmed) {
    return fail(fmt::format(
        "Fenn4 PID {} is still exiting; ownership retained. Retry Stop if needed", pid));
  }
  slot.reset();
  return fmt::format("Stopped Vellumo-owned Fenn4 PID {}", pid);
}

}  // namespace

Result<std::string> stop_owned_fenn4_process(core::RuntimeState& state,
                                             std::chrono::milliseconds confirm_within) {
  auto stopped = state.fenn4_child.with(
      [confirm_within](Slot& slot) { return stop_held(slot, confirm_within); });
  if (!stopped) return fail(std::move(stopped.error()));
  return std::move(*stopped);
}

}  // namespace vellumo::engines
