#include "platform/process/installer_start.h"

#include <system_error>

#include "platform/process/process.h"

namespace vellumo::platform {

std::expected<void, std::string> start_installer(const std::filesystem::path& file,
                                                 InstallerKind kind) {
  if (kind == InstallerKind::msi) {
    return std::unexpected("An MSI package can only be installed on Windows");
  }
  std::error_code error;
  std::filesystem::permissions(file, std::filesystem::perms::owner_exec,
                               std::filesystem::perm_options::add, error);
  if (error) {
    return std::unexpected("Cannot make the installer executable: " + error.message());
  }
  // The installer outlives this process, which ends next: the child is not waited for.
  auto child = spawn_process(ProcessSpec{.program = file, .args = {"/P", "/UPDATE"}});
  if (!child) return std::unexpected(std::move(child.error()));
  return {};
}

}  // namespace vellumo::platform
