// POSIX has no scheduled start-up task or consent prompt: the request is checked and refused.
#include "gpu/boot_power_limit.h"

#include "gpu/boot_power_script.h"

namespace vellumo::gpu {

Result<std::string> configure_p100_boot_power_task(std::uint32_t watts, bool remove,
                                                   std::string_view pinned_uuid) {
  if (auto command = boot_power_command(watts, remove, pinned_uuid); !command) {
    return fail(command.error());
  }
  return fail("Startup power restore is not supported on this system.");
}

}  // namespace vellumo::gpu
