#pragma once
// The icon the window and the tray show.
#include <optional>

#include "platform/app_icon.h"

namespace vellumo::shell {

// Makes `icon` the application's icon (QApplication::setWindowIcon), which the main window and
// the tray take; with none, Qt's default stays. REQUIRES: on the main thread, the QApplication
// exists.
void set_application_icon(const std::optional<platform::RgbaImage>& icon);

}  // namespace vellumo::shell
