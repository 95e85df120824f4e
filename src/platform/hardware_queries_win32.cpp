#include "platform/hardware_queries.h"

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
constexpr const char* kModelsDriveBusTypeScript =
    "(Get-Partition -DriveLetter M -ErrorAction Stop | Get-Disk -ErrorAction Stop).BusType";

// The standard output of a hidden PowerShell run of `script` that exited with code 0.
std::optional<std::string> powershell_answer(const char* script) {
  ProcessSpec spec;
  spec.program = "powershell";
  spec.args = {"-NoProfile", "-NonInteractive", "-Command", script};
  auto output = run_hidden_command(std::move(spec));
  if (!output || output->status.code != 0) {
    return std::nullopt;
  }
  return std::move(output->stdout_bytes);
}

}  // namespace

std::optional<std::string> memory_and_cores_answer() {
  return powershell_answer(kMemoryAndCoresScript);
}

std::optional<std::string> video_controller_name_answer() {
  return powershell_answer(kVideoControllerScript);
}

std::optional<std::string> models_drive_bus_type_answer() {
  return powershell_answer(kModelsDriveBusTypeScript);
}

}  // namespace vellumo::platform
