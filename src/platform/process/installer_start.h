#pragma once
// Starting an application installer that replaces this application.
#include <expected>
#include <filesystem>
#include <string>

namespace vellumo::platform {

enum class InstallerKind {
  exe,  // an NSIS installer (".exe")
  msi,  // a Windows Installer package (".msi")
};

// Starts the installer `file` for a passive update (progress shown, no questions) and returns
// without waiting for it. Windows: through the shell (ShellExecuteW, verb "open", shown
// normally): an ".exe" with the switches "/P" and "/UPDATE"; an ".msi" through msiexec
// ("<SYSTEMROOT>\System32\msiexec.exe", or "msiexec.exe" on the path without SYSTEMROOT) with
// "/i", the package, "/passive", "/promptrestart" and "AUTOLAUNCHAPP=True". POSIX: the file
// made executable for its owner and started from an argument vector with "/P" and "/UPDATE";
// an ".msi" is refused ("An MSI package can only be installed on Windows").
// Errors: what the system answered, e.g. "no application is associated with the installer" or
// "the system is out of memory or resources". REQUIRES: `file` is an absolute path in a folder
// only this user can change. Blocking; any thread.
std::expected<void, std::string> start_installer(const std::filesystem::path& file,
                                                 InstallerKind kind);

}  // namespace vellumo::platform
