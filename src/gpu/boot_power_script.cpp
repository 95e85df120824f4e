/*
 * Builds the PowerShell text that caps one GPU and restores the cap at start-up, and translates
 * the exit code back. The texts nest: the script sits in a command with a catch, and the launcher
 * carries that command to an elevated PowerShell. The script requires the Administrator role; on
 * removal it deletes the task and returns, otherwise it reads the limits, sets the cap if it
 * differs, reads them again, then registers the task and reads it back. Messages, catch and
 * boot_power_exit_result() depend on each other and must be changed together.
 */
#include "gpu/boot_power_script.h"

#include <fmt/format.h>

#include <regex>

namespace vellumo::gpu {

namespace {

// The script's ValidatePattern repeats this text, so the two must be changed together. Checking
// here as well refuses a bad UUID before a consent prompt appears.
constexpr const char* kUuidPattern = "^GPU-[0-9a-fA-F]{8}(-[0-9a-fA-F]{4}){3}-[0-9a-fA-F]{12}$";

// Only nvidia-smi.exe of the system directory is run, never one found through PATH. Every
// throw's words decide the exit code in boot_power_command's catch.
constexpr std::string_view kScript = R"ps(param(
  [ValidateRange(1, 1000)][int]$Watts = 125,
  [Parameter(Mandatory = $true)][ValidatePattern('^GPU-[0-9a-fA-F]{8}(-[0-9a-fA-F]{4}){3}-[0-9a-fA-F]{12}$')][string]$Uuid,
  [switch]$Remove
)
$ErrorActionPreference = 'Stop'
$TaskName = 'Vellumo P100 power limit'
$DeviceName = 'Tesla P100-PCIE-16GB'
$principal = [Security.Principal.WindowsPrincipal][Security.Principal.WindowsIdentity]::GetCurrent()
if (-not $principal.IsInRole([Security.Principal.WindowsBuiltInRole]::Administrator)) {
  throw 'Administrator approval is required to configure startup power restore.'
}
if ($Remove) {
  if (Get-ScheduledTask -TaskPath '\' -TaskName $TaskName -ErrorAction SilentlyContinue) {
    Unregister-ScheduledTask -TaskPath '\' -TaskName $TaskName -Confirm:$false
  }
  return
}
$SystemDir = [Environment]::SystemDirectory
$Smi = Join-Path $SystemDir 'nvidia-smi.exe'
if (-not (Test-Path -LiteralPath $Smi -PathType Leaf)) { throw 'NVIDIA system executable unavailable.' }
function Read-PinnedLimits {
  $rows = @(& $Smi -i $Uuid '--query-gpu=uuid,name,power.min_limit,power.max_limit,power.limit' '--format=csv,noheader,nounits')
  if ($LASTEXITCODE -ne 0 -or $rows.Count -ne 1) { throw 'Pinned P100 query failed.' }
  $parts = @(([string]$rows[0]).Split(',') | ForEach-Object { $_.Trim() })
  if ($parts.Count -ne 5 -or -not ($parts[0] -ceq $Uuid) -or -not ($parts[1] -ceq $DeviceName)) {
    throw 'Unexpected GPU identity.'
  }
  foreach ($value in $parts[2..4]) {
    if ($value -notmatch '^\d+(\.\d+)?$') { throw 'Invalid GPU power telemetry.' }
  }
  $culture = [Globalization.CultureInfo]::InvariantCulture
  $limits = [pscustomobject]@{
    Min = [decimal]::Parse($parts[2], $culture)
    Max = [decimal]::Parse($parts[3], $culture)
    Actual = [decimal]::Parse($parts[4], $culture)
  }
  if (-not (0 -lt $limits.Min -and $limits.Min -le $limits.Actual -and $limits.Actual -le $limits.Max -and $limits.Max -le 1000)) {
    throw 'Invalid GPU power range.'
  }
  return $limits
}
$before = Read-PinnedLimits
if ($Watts -lt $before.Min -or $Watts -gt $before.Max) { throw 'Requested watts outside driver range.' }
if ($before.Actual -ne $Watts) {
  & $Smi -i $Uuid -pl $Watts | Out-Null
  if ($LASTEXITCODE -ne 0) { throw 'NVIDIA rejected power limit.' }
}
$after = Read-PinnedLimits
if ($after.Actual -ne $Watts -or $after.Min -ne $before.Min -or $after.Max -ne $before.Max) {
  throw 'GPU power readback mismatch.'
}
$arguments = '-i {0} -pl {1}' -f $Uuid, $Watts
$action = New-ScheduledTaskAction -Execute $Smi -Argument $arguments -WorkingDirectory $SystemDir
$trigger = New-ScheduledTaskTrigger -AtStartup
$trigger.Delay = 'PT30S'
$runAs = New-ScheduledTaskPrincipal -UserId 'S-1-5-18' -LogonType ServiceAccount -RunLevel Highest
$settings = New-ScheduledTaskSettingsSet -AllowStartIfOnBatteries -DontStopIfGoingOnBatteries -StartWhenAvailable -ExecutionTimeLimit (New-TimeSpan -Minutes 2) -RestartCount 3 -RestartInterval (New-TimeSpan -Minutes 1)
Register-ScheduledTask -TaskPath '\' -TaskName $TaskName -Action $action -Trigger $trigger -Principal $runAs -Settings $settings -Description 'Vellumo: restore the selected, UUID-pinned P100 power cap at Windows startup.' -Force | Out-Null
$actions = @((Get-ScheduledTask -TaskPath '\' -TaskName $TaskName).Actions)
if ($actions.Count -ne 1 -or $actions[0].Execute -ne $Smi -or $actions[0].Arguments -ne $arguments) {
  throw 'Startup task readback mismatch.'
}
Write-Output ('Verified {0} W and startup restore.' -f $Watts))ps";

// -match ignores case and the first hit wins, so the order matters. 'Requested watts outside
// driver range.' exits 11 through "driver", and 'Startup task readback mismatch.' exits 12 through
// "task"; a message naming both a GPU and the task would exit 11. Errors raised by the cmdlets
// themselves are sorted by the same words.
constexpr std::string_view kCatch =
    "catch { $m=$_.Exception.Message; if($m -match 'Administrator approval'){exit 10}; "
    "if($m -match 'NVIDIA|GPU|P100|driver'){exit 11}; if($m -match 'task|Scheduler'){exit 12}; "
    "exit 1 }";

// A quote inside a PowerShell single-quoted string is written twice, so -Uuid 'x' becomes -Uuid
// ''x'' and the literal around it does not end early.
std::string doubled_single_quotes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    out += c;
    if (c == '\'') {
      out += '\'';
    }
  }
  return out;
}

}  // namespace

bool is_pinned_gpu_uuid(std::string_view uuid) {
  static const std::regex pattern(kUuidPattern);
  // regex_match has to cover the whole text, so a valid UUID with anything before or after it is
  // refused.
  return std::regex_match(uuid.begin(), uuid.end(), pattern);
}

// The task name in the script is typed out and not taken from kBootPowerTaskName, so a rename has
// to touch both.
std::string_view boot_power_script() { return kScript; }

// The script and the catch enter as format arguments, so their braces are copied as they are and
// only the template's own are doubled. The script's param block has to stay first inside its
// script block for -Watts, -Uuid and -Remove to bind. The early return on removal leaves only that
// block, so `exit 0` still follows it.
Result<std::string> boot_power_command(std::uint32_t watts, bool remove, std::string_view uuid) {
  if (watts < 1 || watts > 1000) {
    return fail("Invalid P100 power limit");
  }
  if (!is_pinned_gpu_uuid(uuid)) {
    return fail("Pinned P100 GPU UUID is not valid");
  }
  // The UUID matched the pattern, so it holds no quote and stands safely as a quoted argument.
  return fmt::format("try {{ & {{\n{}\n}} -Watts {} -Uuid '{}'{} ; exit 0 }} {}", kScript, watts,
                     uuid, remove ? " -Remove" : "", kCatch);
}

// The command becomes a single-quoted literal and is then encoded as UTF-16 and Base64, the form
// -EncodedCommand expects, so it needs no more quoting on the second command line. -Wait with
// -PassThru makes the elevated process's exit code readable. A declined prompt makes Start-Process
// throw, which ends in the catch.
std::string boot_power_launcher(std::string_view command) {
  return fmt::format(
      "$ErrorActionPreference='Stop'; try {{ $code='{}'; "
      "$encoded=[Convert]::ToBase64String([Text.Encoding]::Unicode.GetBytes($code)); "
      "$shell=Join-Path ([Environment]::SystemDirectory) 'WindowsPowerShell/v1.0/powershell.exe'; "
      "$p=Start-Process -FilePath $shell -Verb RunAs -ArgumentList "
      "@('-NoProfile','-NonInteractive','-EncodedCommand',$encoded) -WindowStyle Hidden -Wait "
      "-PassThru; exit $p.ExitCode }} catch {{ exit 2 }}",
      doubled_single_quotes(command));
}

Result<std::string> boot_power_exit_result(int code, std::uint32_t watts, bool remove) {
  switch (code) {
    case 0:
      // Both texts rest on the script's order: removal returns before nvidia-smi is called, and a
      // new cap has been read back before exit 0 is reached.
      return remove ? std::string("Startup restore disabled; current GPU limit unchanged.")
                    : fmt::format("{} W verified. Windows startup restore enabled.", watts);
    case 2:
      return fail(
          "Administrator approval cancelled or unavailable. No successful setup was confirmed.");
    case 10:
      return fail("Startup restore failed: elevated token is not an Administrator.");
    case 11:
      return fail(
          "Startup restore failed: NVIDIA driver, pinned GPU or power readback validation "
          "failed.");
    // Registration comes after the cap is set, so the new limit can already be in force when it
    // fails; hence the advice to verify.
    case 12:
      return fail(
          "Startup restore failed: Windows Task Scheduler registration or verification failed. "
          "Verify current GPU power.");
    // Takes exit 1 from the catch and every code that has no case above.
    default:
      return fail(fmt::format(
          "Startup restore failed (exit {}). Current cap may have changed; verify driver "
          "telemetry.",
          code));
  }
}

}  // namespace vellumo::gpu
