#include "platform/thread_name.h"

#include <windows.h>

#include "platform/wide_text_win32.h"

namespace vellumo::platform {

void name_current_thread(std::string_view name) {
  (void)SetThreadDescription(GetCurrentThread(), win32::to_wide(name).c_str());
}

}  // namespace vellumo::platform
