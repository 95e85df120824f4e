#include "platform/process/installer_start.h"

#include <windows.h>
#include <shellapi.h>

#include "platform/files/known_folders.h"

namespace vellumo::platform {

namespace {

// The text of a ShellExecuteW answer of 32 or less.
std::string shell_execute_error(INT_PTR code) {
  switch (code) {
    case 0:
    case SE_ERR_OOM:
      return "the system is out of memory or resources";
    case ERROR_FILE_NOT_FOUND:
      return "the installer file was not found";
    case ERROR_PATH_NOT_FOUND:
      return "the installer's folder was not found";
    case ERROR_BAD_FORMAT:
      return "the installer is not a valid Windows program";
    case SE_ERR_ACCESSDENIED:
      return "the system denied access to the installer";
    case SE_ERR_SHARE:
      return "the installer is in use by another program";
    case SE_ERR_ASSOCINCOMPLETE:
    case SE_ERR_NOASSOC:
      return "no application is associated with the installer";
    default:
      return "the system refused to start the installer (code " + std::to_string(code) + ")";
  }
}

std::wstring msiexec_path() {
  if (auto root = env_dir("SYSTEMROOT")) {
    return (*root / L"System32" / L"msiexec.exe").wstring();
  }
  return L"msiexec.exe";
}

std::expected<void, std::string> shell_open(const std::wstring& program,
                                            const std::wstring& parameters) {
  const auto result = reinterpret_cast<INT_PTR>(
      ShellExecuteW(nullptr, L"open", program.c_str(), parameters.c_str(), nullptr, SW_SHOWNORMAL));
  if (result <= 32) return std::unexpected(shell_execute_error(result));
  return {};
}

}  // namespace

std::expected<void, std::string> start_installer(const std::filesystem::path& file,
                                                 InstallerKind kind) {
  if (kind == InstallerKind::exe) {
    return shell_open(file.wstring(), L"/P /UPDATE");
  }
  // A Windows path holds no quotation mark, so quoting it keeps it one argument.
  return shell_open(msiexec_path(),
                    L"/i \"" + file.wstring() + L"\" /passive /promptrestart AUTOLAUNCHAPP=True");
}

}  // namespace vellumo::platform
