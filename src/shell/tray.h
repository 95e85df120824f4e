#pragma once
// The tray icon "vellumo-tray", its menu and their handlers: the desktop face of the
// application while its window is hidden, and the way to quit it.
#include <functional>
#include <memory>
#include <string_view>

#include <QSystemTrayIcon>

class QMenu;
class QWidget;

namespace vellumo::shell {

class WindowLayoutKeeper;

// What the tray acts on. Its handlers run on the main thread.
struct TrayTarget {
  QWidget* window = nullptr;                 // the main window; null when there is none
  WindowLayoutKeeper* layout = nullptr;      // the main window's layout; null with no window
  std::function<void()> start_update_check;  // starts one manual update check, detached
  std::function<void()> quit;                // the application's quit; ends the event loop
};

// The show sequence: shows the window, restores it from the minimised state and gives it the
// keyboard focus, each asked on its own.
void show_window(QWidget& window);

// Records the window's layout at once, then hides it: the close button and the tray's hide.
void hide_window_to_tray(QWidget& window, WindowLayoutKeeper& layout);

// A menu item chosen, by its id, compared byte for byte: "show" runs the show sequence; "hide"
// hides the window to the tray; "check-update" runs the show sequence, then starts the update
// check (also without a window); "quit" quits. A missing window makes show and hide no-ops.
// Any other id is ignored.
void on_tray_menu_event(const TrayTarget& target, std::string_view id);

// A click on the icon: the primary button's click (Qt's Trigger) runs the show sequence;
// every other activation (double click, middle click, the context menu's) is ignored.
void on_tray_icon_event(const TrayTarget& target, QSystemTrayIcon::ActivationReason reason);

// The tray's menu, owned by `parent`: four plain items in this order, each named by its id
// (objectName) and handed to on_tray_menu_event() when chosen: "Show Vellumo" (show), "Hide to
// tray" (hide), "Check for updates" (check-update), "Quit Vellumo" (quit).
QMenu* build_tray_menu(const TrayTarget& target, QWidget* parent);

// Builds and shows the tray icon with that menu (opened by the right click), the tooltip
// "Vellumo — local inference runtime" and the application's window icon when it has one; its
// clicks go to on_tray_icon_event(). Answers null when the desktop has no tray host, which is
// not an error: the window stays the way in. REQUIRES: on the main thread; what `target`
// points to outlives the icon, and `parent` outlives it.
std::unique_ptr<QSystemTrayIcon> build_tray(const TrayTarget& target, QWidget* parent);

}  // namespace vellumo::shell
