/*
 * Rewrites the variables Qt reads at start-up and filters the command line with the same remote
 * debugging test.
 */
#include "shell/qt_environment.h"

#include <QByteArray>
#include <QList>
#include <QtGlobal>
#include <cstring>

#include "platform/process/running_as_root.h"

namespace vellumo::shell {

namespace {

constexpr char kRemoteDebuggingFlag[] = "--remote-debugging";

bool no_display_and_no_platform() {
  // A variable set to an empty string counts as unset here.
  return qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") &&
         qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM");
}

bool starts_remote_debugging(const char* argument) {
  // The size less its terminating null is 18, so only the prefix is compared and
  // --remote-debugging-port=9222 matches too.
  return std::strncmp(argument, kRemoteDebuggingFlag, sizeof kRemoteDebuggingFlag - 1) == 0;
}

QByteArray browser_engine_flags(bool offscreen, bool remote_debugging_allowed) {
  QByteArray flags;
  const auto add = [&flags](const QByteArray& flag) {
    if (!flags.isEmpty()) flags += ' ';
    flags += flag;
  };
  for (const QByteArray& flag : qgetenv("QTWEBENGINE_CHROMIUM_FLAGS").split(' ')) {
    // Repeated spaces split into empty pieces, which are dropped here.
    if (flag.isEmpty() ||
        (!remote_debugging_allowed && starts_remote_debugging(flag.constData()))) {
      continue;
    }
    add(flag);
  }
  add("--disable-background-networking");
  add("--disable-component-update");
  add("--disable-sync");
  if (offscreen) add("--disable-gpu");
  if (platform::running_as_root()) add("--no-sandbox");
  return flags;
}

}  // namespace

void prepare_qt_environment(bool remote_debugging_allowed) {
  // Asked once, before QT_QPA_PLATFORM is set: asked again afterwards, it would answer false and
  // the GPU flag would be missed.
  const bool offscreen = no_display_and_no_platform();
  if (offscreen) qputenv("QT_QPA_PLATFORM", "offscreen");
  qputenv("QTWEBENGINE_CHROMIUM_FLAGS", browser_engine_flags(offscreen, remote_debugging_allowed));
  if (!remote_debugging_allowed) qunsetenv("QTWEBENGINE_REMOTE_DEBUGGING");
}

std::vector<char*> qt_arguments(int argc, char* argv[], bool remote_debugging_allowed) {
  std::vector<char*> arguments;
  for (int i = 0; i < argc; ++i) {
    // The program's name at index 0 stays, whatever it starts with.
    if (i > 0 && !remote_debugging_allowed && starts_remote_debugging(argv[i])) continue;
    arguments.push_back(argv[i]);
  }
  // The vector's size is therefore one more than the argument count; its entries are argv's own
  // pointers, not copies.
  arguments.push_back(nullptr);
  return arguments;
}

}  // namespace vellumo::shell
