#include "platform/thread_name.h"

#include <windows.h>

#include "platform/wide_text_win32.h"

namespace vellumo::platform {

namespace {

using SetThreadDescriptionFn = HRESULT(WINAPI*)(HANDLE, PCWSTR);

// SetThreadDescription is looked up at run time: Windows before 10 1607 lacks it, and so do
// the mingw-w64 headers this builds with.
SetThreadDescriptionFn set_thread_description() {
  HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  if (kernel == nullptr) {
    return nullptr;
  }
  return reinterpret_cast<SetThreadDescriptionFn>(
      reinterpret_cast<void*>(GetProcAddress(kernel, "SetThreadDescription")));
}

}  // namespace

void name_current_thread(std::string_view name) {
  if (const auto describe = set_thread_description()) {
    (void)describe(GetCurrentThread(), win32::to_wide(name).c_str());
  }
}

}  // namespace vellumo::platform
