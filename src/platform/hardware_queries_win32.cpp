#include "platform/hardware_queries.h"

#include <map>
#include <string>
#include <utility>

#include "platform/process/process.h"

namespace vellumo::platform {

namespace {

constexpr const char* kMemoryAndCoresScript =
    "$m=Get-CimInstance Win32_OperatingSystem; $p=(Get-CimInstance Win32_Processor | "
    "Measure-Object -Property NumberOfCores -Sum).Sum; Write-Output "
    "($m.TotalVisibleMemorySize.ToString()+','+$m.FreePhysicalMemory.ToString()+','+$p)";
constexpr const char* kVideoControllerScript =
    "$g=Get-CimInstance Win32_VideoController | Select-Object -First 1; "
    "if($g){Write-Output $g.Name}";
// The drive letter arrives in the environment, never in the script's text.
constexpr const char* kDriveLetterVariable = "VELLUMO_BUS_TYPE_DRIVE";
constexpr const char* kDriveBusTypeScript =
    "(Get-Partition -DriveLetter $env:VELLUMO_BUS_TYPE_DRIVE -ErrorAction Stop | "
    "Get-Disk -ErrorAction Stop).BusType";

// The standard output of a hidden PowerShell run of `script`, with `env` over this process's
// environment, that exited with code 0.
std::optional<std::string> powershell_answer(
    const char* script, std::map<std::string, std::optional<std::string>> env = {}) {
  ProcessSpec spec;
  spec.program = "powershell";
  spec.args = {"-NoProfile", "-NonInteractive", "-Command", script};
  spec.env = std::move(env);
  auto output = run_hidden_command(std::move(spec));
  if (!output || output->status.code != 0) {
    return std::nullopt;
  }
  return std::move(output->stdout_bytes);
}

// The drive letter of an absolute or drive-relative path ("M:\\models" gives 'M'); none for
// other paths (a UNC share, a path without a drive).
std::optional<char> drive_letter(const std::filesystem::path& folder) {
  const std::wstring drive = folder.root_name().native();
  if (drive.size() != 2 || drive[1] != L':') {
    return std::nullopt;
  }
  const wchar_t letter = drive[0];
  if ((letter >= L'A' && letter <= L'Z') || (letter >= L'a' && letter <= L'z')) {
    return static_cast<char>(letter);
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> memory_and_cores_answer() {
  return powershell_answer(kMemoryAndCoresScript);
}

std::optional<std::string> video_controller_name_answer() {
  return powershell_answer(kVideoControllerScript);
}

std::optional<std::string> drive_bus_type_answer(const std::filesystem::path& folder) {
  const auto letter = drive_letter(folder);
  if (!letter) {
    return std::nullopt;
  }
  return powershell_answer(kDriveBusTypeScript, {{kDriveLetterVariable, std::string(1, *letter)}});
}

}  // namespace vellumo::platform
