#pragma once
// Stopping the Fenn4 engine the application started (RuntimeState::fenn4_child), with its whole
// process tree. An engine the application adopted is never touched.
#include <chrono>
#include <string>
#include <string_view>

#include "base/error.h"

namespace vellumo::core {
class RuntimeState;
}

namespace vellumo::engines {

// The stop's refusal when the application owns no Fenn4 engine.
inline constexpr std::string_view kFenn4NotOwned =
    "Fenn4 is running externally; Vellumo does not own it and will not stop it";

// Holds the slot's lock from the first step to the last. An owned child that has exited is
// dropped: "Vellumo-managed Fenn4 PID <pid> had already exited". Otherwise its tree is ended
// (platform::stop_process_tree: taskkill /PID <pid> /T /F on Windows, its process group on
// POSIX); when that tool fails, the child alone is killed through its handle; then its end is
// confirmed: "Stopped Vellumo-owned Fenn4 PID <pid>". Errors: "Fenn4 process lock failed";
// "Fenn4 is running externally; Vellumo does not own it and will not stop it" with no owned
// child; "Cannot inspect PID <pid>: <e>"; "Cannot stop Fenn4 process tree: <e>" (the child stays
// owned); "Cannot stop owned Fenn4 PID <pid>: <e>"; "Cannot confirm Fenn4 PID <pid> shutdown:
// <e>"; "Fenn4 PID <pid> is still exiting; ownership retained. Retry Stop if needed" when the
// end is not seen within `confirm_within` (the child stays owned for the next try). Blocking:
// async callers use the blocking pool.
Result<std::string> stop_owned_fenn4_process(
    core::RuntimeState& state, std::chrono::milliseconds confirm_within = std::chrono::seconds(2));

}  // namespace vellumo::engines
