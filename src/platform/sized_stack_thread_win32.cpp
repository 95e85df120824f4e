#include "platform/sized_stack_thread.h"

#include <windows.h>

#include "platform/system_error_win32.h"
#include "platform/unique_handle_win32.h"

namespace vellumo::platform {

namespace {

DWORD WINAPI run_work(LPVOID work) {
  (*static_cast<const std::function<void()>*>(work))();
  return 0;
}

}  // namespace

std::expected<void, std::string> run_on_sized_stack_thread(std::size_t stack_bytes,
                                                           const std::function<void()>& work) {
  // The size is the stack's reservation, as the main thread's is; it is committed as it grows.
  win32::UniqueHandle thread(CreateThread(nullptr, stack_bytes, run_work,
                                          const_cast<std::function<void()>*>(&work),
                                          STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr));
  if (!thread) {
    return std::unexpected(win32::error_text(GetLastError()));
  }
  WaitForSingleObject(thread.get(), INFINITE);
  return {};
}

}  // namespace vellumo::platform
