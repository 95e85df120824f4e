#pragma once
// A child process that RuntimeState keeps running: the engine, Fenn4 or the BrambleDex runner.
#include <memory>
#include <optional>

#include "base/error.h"
#include "platform/process/process.h"

namespace vellumo::core {

// Held in RuntimeState behind the mutex of its field; none while no such child runs. Owned by
// the code that starts the child, which stops and reaps it before clearing the slot.
struct ChildProcessSlot {
  std::unique_ptr<platform::Child> process;
};

// Whether `slot` holds a child that has not exited, asked without waiting (an exited child is
// reaped by the query and stays in the slot). Errors: the exit query's text. Call it with the
// slot's lock held.
Result<bool> holds_running_child(std::optional<ChildProcessSlot>& slot);

}  // namespace vellumo::core
