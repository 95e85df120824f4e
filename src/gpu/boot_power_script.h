#pragma once
// The texts of the GPU boot power limit: the PowerShell script that caps the pinned P100 and
// registers the start-up task that caps it again at every Windows start, the launcher that
// runs it elevated, and what its exit code means. Pure text; the run is boot_power_limit.h's.
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace vellumo::gpu {

// The scheduled task's name, in the root folder "\".
inline constexpr std::string_view kBootPowerTaskName = "Vellumo P100 power limit";

// Whether `uuid` is "GPU-" and the driver's identifier of one card:
// ^GPU-[0-9a-fA-F]{8}(-[0-9a-fA-F]{4}){3}-[0-9a-fA-F]{12}$. Pure.
bool is_pinned_gpu_uuid(std::string_view uuid);

// The script run elevated, with its parameters -Watts (1..1000, default 125), -Uuid (the
// pattern above) and the switch -Remove; the values are never part of its text. Pure.
std::string_view boot_power_script();

// The command the elevated PowerShell runs: the script invoked with `watts`, the pinned
// `uuid` and -Remove when `remove`, inside the catch that maps its failure to an exit code by
// the words of the message (10 Administrator approval, 11 NVIDIA/GPU/P100/driver, 12
// task/Scheduler, 1 anything else; 0 on success). Errors, before anything runs: "Invalid P100
// power limit" unless 1 <= watts <= 1000; "Pinned P100 GPU UUID is not valid" unless
// is_pinned_gpu_uuid(uuid). Pure.
Result<std::string> boot_power_command(std::uint32_t watts, bool remove, std::string_view uuid);

// The non-elevated launcher: hands `command` (single quotes doubled) Base64-encoded to a
// second PowerShell started with the RunAs verb, waits and exits with its code; a refused
// consent prompt or any launcher failure exits 2. Pure.
std::string boot_power_launcher(std::string_view command);

// What the launcher's exit code `code` means for the user (`watts` and `remove` as asked).
// Success texts for 0; every other code a failure text. Pure.
Result<std::string> boot_power_exit_result(int code, std::uint32_t watts, bool remove);

}  // namespace vellumo::gpu
