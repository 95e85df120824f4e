// The orphan scan on Windows: one PowerShell script, run hidden, lists the engine processes
// with Get-CimInstance and stops the orphaned ones. The managed engine path and the staged
// Moktal folder reach the script as environment values, never as script text.
#include "engine/process/orphan_scan.h"

#include "core/settings/path_text.h"
#include "platform/process/process.h"

namespace vellumo::engine {

namespace {

// Every stop is Stop-Process -Force; each result goes to standard output as one line.
constexpr const char* kScript = R"ps(
$managed = $env:VELLUMO_ORPHAN_MANAGED_ENGINE
$moktalPrefix = $env:VELLUMO_ORPHAN_MOKTAL_PREFIX
$hostPattern = '(?i)(?:^|\s)--host\s+127\.0\.0\.1(?=\s|$)'
$portPattern = '(?i)(?:^|\s)--port\s+(\d+)(?=\s|$)'
function Stop-Orphans([string]$name, [scriptblock]$atManagedPlace, [int64[]]$extraPorts) {
  foreach ($process in @(Get-CimInstance Win32_Process -Filter "Name='$name'")) {
    $exe = [string]$process.ExecutablePath
    if (-not $exe -or -not (& $atManagedPlace $exe)) { continue }
    $commandLine = [string]$process.CommandLine
    if ($commandLine -notmatch $hostPattern) { continue }
    $match = [regex]::Match($commandLine, $portPattern)
    if (-not $match.Success) { continue }
    $port = [int64]0
    if (-not [int64]::TryParse($match.Groups[1].Value, [ref]$port)) { continue }
    if (-not (($port -ge 11436 -and $port -le 11455) -or ($extraPorts -contains $port))) { continue }
    $parent = Get-CimInstance Win32_Process -Filter ("ProcessId=" + $process.ParentProcessId) -ErrorAction SilentlyContinue
    if ($parent) { continue }
    try {
      Stop-Process -Id $process.ProcessId -Force -ErrorAction Stop
      Write-Output ("STOPPED:" + $process.ProcessId)
    } catch {
      Write-Output ("ERROR:" + $process.ProcessId + ":" + $_.Exception.Message)
    }
  }
}
Stop-Orphans 'llama-server.exe' { param($exe) [string]::Equals($exe, $managed, [StringComparison]::OrdinalIgnoreCase) } @()
Stop-Orphans 'moktal-serve.exe' { param($exe) $moktalPrefix -and $exe.StartsWith($moktalPrefix, [StringComparison]::OrdinalIgnoreCase) } @(18124)
)ps";

}  // namespace

Result<std::string> run_orphan_scan(const OrphanScanTargets& targets) {
  platform::ProcessSpec spec{
      .program = "powershell",
      .args = {"-NoProfile", "-NonInteractive", "-Command", kScript},
      .env = {{"VELLUMO_ORPHAN_MANAGED_ENGINE", core::path_to_utf8_lossy(targets.managed_engine)},
              {"VELLUMO_ORPHAN_MOKTAL_PREFIX",
               core::path_to_utf8_lossy(targets.staged_moktal_dir / "moktal-all-")}}};
  const auto output = platform::run_hidden_command(std::move(spec));
  if (!output) {
    return fail(kOrphanScanUnavailable);
  }
  if (output->status.code != 0) {
    return fail(kOrphanScanFailed);
  }
  return output->stdout_bytes;
}

}  // namespace vellumo::engine
