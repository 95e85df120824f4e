#include "support/process_exists.h"

#include <windows.h>

#include "platform/unique_handle_win32.h"

namespace vellumo::testing {

bool process_exists(std::uint32_t pid) {
  const platform::win32::UniqueHandle process(
      OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid)));
  if (!process) {
    return GetLastError() == ERROR_ACCESS_DENIED;  // someone else's process
  }
  // The process object outlives the process while any handle holds it, in other processes too
  // (the console host of a child without a window holds its client): only a running one counts.
  return WaitForSingleObject(process.get(), 0) == WAIT_TIMEOUT;
}

void end_process(std::uint32_t pid) {
  const platform::win32::UniqueHandle process(
      OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(pid)));
  if (process) TerminateProcess(process.get(), 1);
}

}  // namespace vellumo::testing
