#pragma once
// The main window's fixed settings.
#include <QSize>
#include <QString>

namespace vellumo::shell {

// The label the setup hook, the window events and the tray act on.
inline constexpr char main_window_label[] = "main";
// The title the window is created with, before the setup hook retitles it.
inline constexpr char main_window_initial_title[] = "Vellumo";
inline constexpr QSize main_window_size{1440, 960};
inline constexpr QSize main_window_minimum_size{1080, 720};

// "Vellumo <version> — local inference runtime", with the application's version.
QString main_window_title();

}  // namespace vellumo::shell
