/*
 * Connects the window, the shared states and the tray, and starts the background services last.
 * The event sink and the exit function are offered to the states first, so the services and the
 * tray's update check come after both. The tray's handlers keep plain pointers to the window and
 * its layout, not copies.
 */
#include "shell/setup_desktop_shell.h"

#include <utility>

#include <QSystemTrayIcon>

#include "app/setup_services.h"
#include "core/spawn_service.h"
#include "decision/cognitive_router.h"
#include "decision/decision_assets.h"
#include "platform/files/known_folders.h"
#include "shell/main_window.h"
#include "shell/quit_request.h"
#include "shell/tray.h"
#include "shell/window_config.h"
#include "update/update_check.h"

namespace vellumo::shell {

std::unique_ptr<QSystemTrayIcon> setup_desktop_shell(MainWindow& window,
                                                     const core::ManagedStates& states,
                                                     core::AsyncRuntime& runtime,
                                                     std::function<void()> quit) {
  decision::register_default_decision_script(platform::executable_dir());
  (void)states.state->app_handle.set(window.event_sink());
  // A started update installer ends the application through the event loop, as Quit does.
  (void)states.app_update->exit_application.set(post_desktop_quit);
  window.setWindowTitle(main_window_title());
  window.layout().restore_and_arm();
  const TrayTarget tray{
      .window = &window,
      .layout = &window.layout(),
      .start_update_check =
          [state = states.state, update = states.app_update, executor = runtime.executor()] {
            // The handles and the executor are captured by value, since a click comes after this
            // function has returned and its reference parameters are out of reach.
            core::spawn_service(executor, "run_tray_update_check",
                                update::run_tray_update_check(state, update));
          },
      .quit = std::move(quit)};
  auto icon = build_tray(tray, &window);
  app::start_background_services(states, runtime);
  return icon;
}

}  // namespace vellumo::shell
