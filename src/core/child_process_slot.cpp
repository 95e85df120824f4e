/*
 * Turns one non-waiting exit query into a yes or no; an empty slot or a null process counts as not
 * running.
 */
#include "core/child_process_slot.h"

namespace vellumo::core {

Result<bool> holds_running_child(std::optional<ChildProcessSlot>& slot) {
  if (!slot || !slot->process) {
    return false;
  }
  auto ended = slot->process->try_wait();
  if (!ended) {
    return fail(std::move(ended.error()));
  }
  return !ended->has_value();
}

}  // namespace vellumo::core
