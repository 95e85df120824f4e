#pragma once
// A child process that RuntimeState keeps running: the engine, Fenn4 or the BrambleDex runner.
#include <memory>

#include "platform/process.h"

namespace vellumo::core {

// Held in RuntimeState behind the mutex of its field; none while no such child runs. Owned by
// the code that starts the child, which stops and reaps it before clearing the slot.
struct ChildProcessSlot {
  std::unique_ptr<platform::Child> process;
};

}  // namespace vellumo::core
