#include "shell/qt_environment.h"

#include <QByteArray>
#include <QtGlobal>

#include "platform/running_as_root.h"

namespace vellumo::shell {

namespace {

bool no_display_and_no_platform() {
  return qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") &&
         qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM");
}

QByteArray browser_engine_flags(bool offscreen) {
  QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
  const auto add = [&flags](const char* flag) {
    if (!flags.isEmpty()) flags += ' ';
    flags += flag;
  };
  add("--disable-background-networking");
  add("--disable-component-update");
  add("--disable-sync");
  if (offscreen) add("--disable-gpu");
  if (platform::running_as_root()) add("--no-sandbox");
  return flags;
}

}  // namespace

void prepare_qt_environment() {
  const bool offscreen = no_display_and_no_platform();
  if (offscreen) qputenv("QT_QPA_PLATFORM", "offscreen");
  qputenv("QTWEBENGINE_CHROMIUM_FLAGS", browser_engine_flags(offscreen));
}

}  // namespace vellumo::shell
