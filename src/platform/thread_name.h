#pragma once
// Naming the calling thread, so debuggers and process listings show what it does.
#include <string_view>

namespace vellumo::platform {

// Gives the calling thread the name `name`; on Linux only its first 15 bytes (the kernel's
// limit). A name the system refuses leaves the thread unnamed, silently.
void name_current_thread(std::string_view name);

}  // namespace vellumo::platform
