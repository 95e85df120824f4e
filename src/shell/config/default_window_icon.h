#pragma once
// The window's and the tray's icon, taken from the application's own icon.
#include <optional>

#include "platform/app_icon.h"

namespace vellumo::shell {

// The application's icon as RGBA pixels (platform::load_application_icon()). When it cannot be
// loaded, writes "failed to load the default window icon from the application icon resource:
// <error>" to the log and answers none: the program goes on without an icon. Any thread.
std::optional<platform::RgbaImage> load_default_window_icon();

}  // namespace vellumo::shell
