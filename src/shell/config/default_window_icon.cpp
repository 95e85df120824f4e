/*
 * Loads the icon through the platform layer and turns a failure into a log line and an empty
 * result.
 */
#include "shell/config/default_window_icon.h"

#include <utility>

#include "base/log.h"

namespace vellumo::shell {

std::optional<platform::RgbaImage> load_default_window_icon() {
  auto icon = platform::load_application_icon();
  if (!icon) {
    log_error("failed to load the default window icon from the application icon resource: {}",
              icon.error());
    return std::nullopt;
  }
  return std::move(*icon);
}

}  // namespace vellumo::shell
