#pragma once
// The GPU boot power limit: caps the pinned P100 now and registers the Windows start-up task
// that caps it again at every start, or removes that task.
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace vellumo::gpu {

// Runs the boot power script (boot_power_script.h) for `watts`, `remove` and the pinned GPU
// `pinned_uuid` through the consent prompt, waits for it and answers
// boot_power_exit_result() of its exit code. Errors, before anything runs: those of
// boot_power_command(); "Windows system directory unavailable"; "Cannot request Administrator
// approval: <why>" when PowerShell cannot be started. On POSIX nothing runs: "Startup power
// restore is not supported on this system." after the same argument checks. Blocking for as
// long as the prompt and the elevated script take: run it on the blocking pool.
Result<std::string> configure_p100_boot_power_task(std::uint32_t watts, bool remove,
                                                   std::string_view pinned_uuid);

}  // namespace vellumo::gpu
