// The boot power limit's texts: the command the elevated PowerShell runs for a pinned GPU,
// the launcher around it, the refusal of a GPU UUID that is not the driver's form, and what
// each exit code tells the user.
#include "gpu/boot_power_script.h"

#include <gtest/gtest.h>

#include <string>

namespace vellumo::gpu {
namespace {

// Compares the generated PowerShell as text and runs none of it. boot_power_command checks the
// UUID and watts, then wraps the fixed script in a try block followed by kCatch;
// boot_power_launcher embeds such a command in a second script that starts an elevated shell and
// passes on its exit code. boot_power_exit_result turns that code into the user's message. The
// codes in kCatch and the launcher must therefore stay in step with the table in the last test.
constexpr const char* kUuid = "GPU-1a2b3c4d-0000-4f4f-aBcD-0123456789ab";
// The tests run in order and the first match decides: a message naming both the GPU and the task
// exits with 11, not 12. PowerShell's -match ignores case. A message that matches nothing exits
// with 1.
constexpr const char* kCatch =
    "catch { $m=$_.Exception.Message; if($m -match 'Administrator approval'){exit 10}; "
    "if($m -match 'NVIDIA|GPU|P100|driver'){exit 11}; if($m -match 'task|Scheduler'){exit 12}; "
    "exit 1 }";

TEST(BootPowerScriptTest, TheCommandInvokesTheFixedScriptWithTheValuesAsParameters) {
  // Both commands pass the watts and UUID as arguments after the script block; removal differs
  // only by the added -Remove switch. exit 0 is reached only when the block throws nothing.
  const auto set = boot_power_command(150, false, kUuid);
  const auto removed = boot_power_command(150, true, kUuid);

  ASSERT_TRUE(set) << set.error();
  ASSERT_TRUE(removed) << removed.error();
  const std::string script(boot_power_script());
  EXPECT_EQ(*set, "try { & {\n" + script + "\n} -Watts 150 -Uuid '" + kUuid +
                      "' ; exit 0 } " + kCatch);
  EXPECT_EQ(*removed, "try { & {\n" + script + "\n} -Watts 150 -Uuid '" + kUuid +
                          "' -Remove ; exit 0 } " + kCatch);
  EXPECT_EQ(script.find("GPU-1a2b"), std::string::npos) << "the UUID is never script text";
}

TEST(BootPowerScriptTest, TheScriptChecksItsOwnParametersAndRunsOnlyTheSystemNvidiaSmi) {
  const std::string script(boot_power_script());
  // Each fragment must occur exactly, with its indentation and line end where given. The 'Stop'
  // preference matters to kCatch: it turns cmdlet errors into exceptions, which otherwise would
  // not reach the catch.
  for (const char* line : {
           "  [ValidateRange(1, 1000)][int]$Watts = 125,\n",
           "[ValidatePattern('^GPU-[0-9a-fA-F]{8}(-[0-9a-fA-F]{4}){3}-[0-9a-fA-F]{12}$')]"
           "[string]$Uuid,\n",
           "$ErrorActionPreference = 'Stop'\n",
           "$TaskName = 'Vellumo P100 power limit'\n",
           "$DeviceName = 'Tesla P100-PCIE-16GB'\n",
           "$Smi = Join-Path $SystemDir 'nvidia-smi.exe'\n",
           "  & $Smi -i $Uuid -pl $Watts | Out-Null\n",
           "$arguments = '-i {0} -pl {1}' -f $Uuid, $Watts\n",
           "$trigger.Delay = 'PT30S'\n",
           "-Description 'Vellumo: restore the selected, UUID-pinned P100 power cap at Windows "
           "startup.'",
           "Write-Output ('Verified {0} W and startup restore.' -f $Watts)",
       }) {
    EXPECT_NE(script.find(line), std::string::npos) << line;
  }
}

TEST(BootPowerScriptTest, TheLauncherCarriesTheCommandWithItsQuotesDoubled) {
  // Inside a single-quoted PowerShell string a quote is written twice, so say 'hi' becomes say
  // ''hi''. Left single, the first quote would end the string early.
  const std::string launcher = boot_power_launcher("say 'hi'");

  // Encoding.Unicode is UTF-16LE, the form -EncodedCommand expects. -Wait with -PassThru makes the
  // elevated shell's exit code available to pass on, and exit 2 covers a failed start, such as a
  // declined prompt.
  EXPECT_EQ(launcher,
            "$ErrorActionPreference='Stop'; try { $code='say ''hi'''; "
            "$encoded=[Convert]::ToBase64String([Text.Encoding]::Unicode.GetBytes($code)); "
            "$shell=Join-Path ([Environment]::SystemDirectory) "
            "'WindowsPowerShell/v1.0/powershell.exe'; $p=Start-Process -FilePath $shell -Verb "
            "RunAs -ArgumentList @('-NoProfile','-NonInteractive','-EncodedCommand',$encoded) "
            "-WindowStyle Hidden -Wait -PassThru; exit $p.ExitCode } catch { exit 2 }");
}

TEST(BootPowerScriptTest, AUuidOutsideTheDriversFormOrWattsOutOfRangeAreRefused) {
  // Each entry breaks one part of the form: empty, too short, a lower-case prefix, text after the
  // last group, a digit outside hex, and a final newline. The newline has its own entry because in
  // some regex engines $ also matches just before it.
  for (const char* uuid : {"", "GPU-1a2b3c4d", "gpu-1a2b3c4d-0000-4f4f-abcd-0123456789ab",
                           "GPU-1a2b3c4d-0000-4f4f-abcd-0123456789ab' ; Remove-Item C:\\ ; '",
                           "GPU-1a2b3c4d-0000-4f4f-abcd-0123456789ag",
                           "GPU-1a2b3c4d-0000-4f4f-abcd-0123456789ab\n"}) {
    EXPECT_FALSE(is_pinned_gpu_uuid(uuid)) << uuid;
    const auto command = boot_power_command(125, false, uuid);
    ASSERT_FALSE(command) << uuid;
    EXPECT_EQ(command.error(), "Pinned P100 GPU UUID is not valid");
  }
  // kUuid mixes upper and lower case in its hex digits, so both are accepted there, though the GPU
  // prefix must be upper case.
  EXPECT_TRUE(is_pinned_gpu_uuid(kUuid));
  // 0 and 1001 lie just outside the range and 1 and 1000 below are its ends, the same limits as
  // the script's ValidateRange.
  for (const std::uint32_t watts : {0u, 1001u}) {
    const auto command = boot_power_command(watts, false, kUuid);
    ASSERT_FALSE(command);
    EXPECT_EQ(command.error(), "Invalid P100 power limit");
  }
  EXPECT_TRUE(boot_power_command(1, false, kUuid));
  EXPECT_TRUE(boot_power_command(1000, false, kUuid));
}

TEST(BootPowerScriptTest, EachExitCodeHasItsText) {
  // Code 2 comes from the launcher, and 10, 11, 12 and 1 from kCatch. -7 is a code neither
  // produces, showing that an unknown number is printed in the general text.
  const struct {
    int code;
    bool remove;
    bool ok;
    const char* text;
  } cases[] = {
      {0, false, true, "140 W verified. Windows startup restore enabled."},
      {0, true, true, "Startup restore disabled; current GPU limit unchanged."},
      {2, false, false,
       "Administrator approval cancelled or unavailable. No successful setup was confirmed."},
      {10, false, false, "Startup restore failed: elevated token is not an Administrator."},
      {11, false, false,
       "Startup restore failed: NVIDIA driver, pinned GPU or power readback validation failed."},
      {12, true, false,
       "Startup restore failed: Windows Task Scheduler registration or verification failed. "
       "Verify current GPU power."},
      {1, false, false,
       "Startup restore failed (exit 1). Current cap may have changed; verify driver telemetry."},
      {-7, false, false,
       "Startup restore failed (exit -7). Current cap may have changed; verify driver "
       "telemetry."},
  };
  for (const auto& c : cases) {
    const auto result = boot_power_exit_result(c.code, 140, c.remove);
    // Stops the test on a mismatch, since the next line reads the value or the error according to
    // c.ok, and reading the wrong one is not allowed.
    ASSERT_EQ(result.has_value(), c.ok) << c.code;
    EXPECT_EQ(c.ok ? *result : result.error(), c.text) << c.code;
  }
}

}  // namespace
}  // namespace vellumo::gpu
