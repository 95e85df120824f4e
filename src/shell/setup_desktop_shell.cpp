#include "shell/setup_desktop_shell.h"

#include <QSystemTrayIcon>

#include "core/setup_services.h"
#include "decision/cognitive_router.h"
#include "platform/known_folders.h"
#include "shell/main_window.h"
#include "shell/tray.h"
#include "shell/window_config.h"

namespace vellumo::shell {

std::unique_ptr<QSystemTrayIcon> setup_desktop_shell(MainWindow& window,
                                                     const core::ManagedStates& states,
                                                     core::AsyncRuntime& runtime) {
  decision::register_default_decision_script(platform::executable_dir());
  (void)states.state->app_handle.set(window.event_sink());
  window.setWindowTitle(main_window_title());
  window.layout().restore_and_arm();
  auto tray = build_tray(window);
  core::start_background_services(states, runtime);
  return tray;
}

}  // namespace vellumo::shell
