/*
 * Puts an icon in the system tray and turns its clicks and menu choices into window, update and
 * quit actions. The menu is built from one table whose ids travel with the actions back to
 * on_tray_menu_event, so the table and that dispatcher must use the same strings. The connected
 * lambdas hold copies of the TrayTarget, but the window and layout pointers inside still refer to
 * the caller's objects.
 */
#include "shell/tray.h"

#include <QApplication>
#include <QMenu>
#include <QWidget>

#include "shell/window_layout.h"

namespace vellumo::shell {

namespace {

struct TrayItem {
  const char* id;
  const char* text;
};

constexpr TrayItem kTrayItems[] = {
    {"show", "Show Vellumo"},
    {"hide", "Hide to tray"},
    {"check-update", "Check for updates"},
    {"quit", "Quit Vellumo"},
};

}  // namespace

void show_window(QWidget& window) {
  window.show();
  // Clears just the minimised bit, so a window that was maximised before comes back maximised.
  window.setWindowState(window.windowState() & ~Qt::WindowMinimized);
  window.raise();
  window.activateWindow();
}

void hide_window_to_tray(QWidget& window, WindowLayoutKeeper& layout) {
  // The order matters: the layout is read before hide() changes the window's state.
  layout.record_now();
  window.hide();
}

void on_tray_menu_event(const TrayTarget& target, std::string_view id) {
  if (id == "show") {
    if (target.window != nullptr) show_window(*target.window);
  } else if (id == "hide") {
    if (target.window != nullptr && target.layout != nullptr) {
      hide_window_to_tray(*target.window, *target.layout);
    }
  } else if (id == "check-update") {
    if (target.window != nullptr) show_window(*target.window);
    target.start_update_check();
  } else if (id == "quit") {
    target.quit();
  }
}

void on_tray_icon_event(const TrayTarget& target, QSystemTrayIcon::ActivationReason reason) {
  if (reason == QSystemTrayIcon::Trigger && target.window != nullptr) show_window(*target.window);
}

QMenu* build_tray_menu(const TrayTarget& target, QWidget* parent) {
  auto* menu = new QMenu(parent);
  for (const TrayItem& item : kTrayItems) {
    QAction* action = menu->addAction(item.text);
    action->setObjectName(item.id);
    // The captured id points to a string literal, so it stays valid for as long as the menu lives.
    QObject::connect(action, &QAction::triggered, menu,
                     [target, id = item.id] { on_tray_menu_event(target, id); });
  }
  return menu;
}

std::unique_ptr<QSystemTrayIcon> build_tray(const TrayTarget& target, QWidget* parent) {
  if (!QSystemTrayIcon::isSystemTrayAvailable()) return nullptr;
  auto icon = std::make_unique<QSystemTrayIcon>();
  icon->setObjectName("vellumo-tray");
  // setContextMenu() does not take ownership, so the menu relies on `parent` to delete it.
  icon->setContextMenu(build_tray_menu(target, parent));
  icon->setToolTip("Vellumo \u2014 local inference runtime");
  if (!QApplication::windowIcon().isNull()) icon->setIcon(QApplication::windowIcon());
  QObject::connect(
      icon.get(), &QSystemTrayIcon::activated, parent,
      [target](QSystemTrayIcon::ActivationReason reason) { on_tray_icon_event(target, reason); });
  icon->show();
  return icon;
}

}  // namespace vellumo::shell
