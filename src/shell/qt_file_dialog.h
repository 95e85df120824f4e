#pragma once
// The native file-open and folder dialogs for the window commands.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QString>

#include "core/commands/file_dialog.h"
#include "shell/scripted_dialog_picks.h"

namespace vellumo::shell {

class DialogGate;

// Shows QFileDialog over the application's active window, always on the main thread, and holds
// the page's calls back while it is open (DialogGate); the test hook's picks, when the
// environment scripts them (ScriptedDialogPicks), answer in place of the dialogs. Both pickers may
// be called from any thread: off the main thread it waits while the main thread shows the dialog,
// and the answer comes back to the asking thread. REQUIRES: the QApplication exists, and the main
// thread is never waiting for a caller that runs off the main thread.
class QtFileDialog final : public core::FileDialog {
 public:
  // REQUIRES: `dialogs` outlives the dialog.
  explicit QtFileDialog(DialogGate& dialogs);

  std::optional<std::filesystem::path> pick_file(
      const std::string& title, const std::vector<core::FileFilter>& filters,
      const std::filesystem::path& start_folder) override;
  std::optional<std::filesystem::path> pick_folder(
      const std::string& title, const std::filesystem::path& start_folder) override;

 private:
  // Runs `show` (which opens one modal dialog and answers its choice, empty when cancelled) on
  // the main thread with the page's calls held back, or takes the next scripted pick instead.
  std::optional<std::filesystem::path> show_on_main_thread(const std::function<QString()>& show);

  DialogGate& dialogs_;
  // Touched only on the main thread, in show_on_main_thread.
  std::optional<ScriptedDialogPicks> scripted_picks_ = ScriptedDialogPicks::from_environment();
};

}  // namespace vellumo::shell
