#pragma once
// The main window's configuration.
#include <QSize>
#include <QString>

namespace vellumo::shell {

struct WindowConfig {
  QString label = "main";     // what the setup hook, the window events and the tray act on
  QString title = "Vellumo";  // the title until the setup hook retitles the window
  QSize size{1440, 960};
  QSize minimum_size{1080, 720};
};

// "Vellumo <version> — local inference runtime", with the application's version.
QString main_window_title();

}  // namespace vellumo::shell
