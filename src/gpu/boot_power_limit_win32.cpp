// Windows: the launcher runs in a hidden PowerShell of the system directory, which starts the
// elevated one through the consent prompt and passes its exit code on.
#include "gpu/boot_power_limit.h"

#include "gpu/boot_power_script.h"
#include "platform/files/known_folders.h"
#include "platform/process/process.h"

namespace vellumo::gpu {

Result<std::string> configure_p100_boot_power_task(std::uint32_t watts, bool remove,
                                                   std::string_view pinned_uuid) {
  auto command = boot_power_command(watts, remove, pinned_uuid);
  if (!command) {
    return fail(command.error());
  }
  const auto system_dir = platform::windows_system_dir();
  if (!system_dir) {
    return fail("Windows system directory unavailable");
  }
  platform::ProcessSpec spec{
      .program = *system_dir / "WindowsPowerShell/v1.0/powershell.exe",
      .args = {"-NoProfile", "-NonInteractive", "-Command", boot_power_launcher(*command)}};
  const auto output = platform::run_hidden_command(std::move(spec));
  if (!output) {
    return fail("Cannot request Administrator approval: " + output.error().text);
  }
  return boot_power_exit_result(output->status.code, watts, remove);
}

}  // namespace vellumo::gpu
