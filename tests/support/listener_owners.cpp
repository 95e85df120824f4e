/*
 * Tells wine from Windows by wine_get_version, which wine's ntdll exports and the Windows one does
 * not.
 */
#include "support/listener_owners.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace vellumo::testing {

bool system_names_listener_owners() {
#ifdef _WIN32
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll == nullptr || GetProcAddress(ntdll, "wine_get_version") == nullptr;
#else
  return true;
#endif
}

}  // namespace vellumo::testing
