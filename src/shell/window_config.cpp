/*
 * Formats the version into the window title, passing its length so no terminating null is needed.
 */
#include "shell/window_config.h"

#include "base/version.h"

namespace vellumo::shell {

QString main_window_title() {
  const auto version = app_version();
  return QString("Vellumo %1 \u2014 local inference runtime")
      .arg(QString::fromUtf8(version.data(), static_cast<qsizetype>(version.size())));
}

}  // namespace vellumo::shell
