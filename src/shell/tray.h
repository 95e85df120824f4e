#pragma once
// The tray icon "vellumo-tray" and its menu.
#include <memory>

class QSystemTrayIcon;

namespace vellumo::shell {

class MainWindow;

// Builds and shows the tray icon with its menu, in this order: "Show Vellumo" (show),
// "Hide to tray" (hide), "Check for updates" (check-update), "Quit Vellumo" (quit). A left
// click on the icon shows the window; the right click opens the menu. Show and check-update
// show, restore and focus the window; hide hides it to the tray (MainWindow::hide_to_tray);
// quit ends the application (request_desktop_quit), recording the window's layout first.
// Answers null when the desktop has no tray host, which is not an error: the window stays the
// way in. REQUIRES: on the main thread; `window` outlives the icon.
std::unique_ptr<QSystemTrayIcon> build_tray(MainWindow& window);

}  // namespace vellumo::shell
