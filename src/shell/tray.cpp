#include "shell/tray.h"

#include <functional>
#include <span>

#include <QApplication>
#include <QMenu>
#include <QSystemTrayIcon>

#include "shell/main_window.h"
#include "shell/quit_request.h"

namespace vellumo::shell {

namespace {

struct TrayItem {
  const char* id;
  const char* text;
  std::function<void()> act;
};

void add_items(QMenu& menu, std::span<const TrayItem> items) {
  for (const TrayItem& item : items) {
    QAction* action = menu.addAction(item.text);
    action->setObjectName(item.id);
    QObject::connect(action, &QAction::triggered, &menu, item.act);
  }
}

}  // namespace

std::unique_ptr<QSystemTrayIcon> build_tray(MainWindow& window) {
  if (!QSystemTrayIcon::isSystemTrayAvailable()) return nullptr;
  auto icon = std::make_unique<QSystemTrayIcon>();
  icon->setObjectName("vellumo-tray");
  auto* menu = new QMenu(&window);
  const TrayItem items[] = {
      {"show", "Show Vellumo", [&window] { window.show_and_focus(); }},
      {"hide", "Hide to tray", [&window] { window.hide_to_tray(); }},
      {"check-update", "Check for updates", [&window] { window.show_and_focus(); }},
      {"quit", "Quit Vellumo",
       [&window] { request_desktop_quit([&window] { window.layout().record_now(); }); }},
  };
  add_items(*menu, items);
  icon->setContextMenu(menu);
  icon->setToolTip("Vellumo \u2014 local inference runtime");
  if (!QApplication::windowIcon().isNull()) icon->setIcon(QApplication::windowIcon());
  QObject::connect(icon.get(), &QSystemTrayIcon::activated, &window,
                   [&window](QSystemTrayIcon::ActivationReason reason) {
                     if (reason == QSystemTrayIcon::Trigger) window.show_and_focus();
                   });
  icon->show();
  return icon;
}

}  // namespace vellumo::shell
