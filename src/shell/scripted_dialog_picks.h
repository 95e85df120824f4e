#pragma once
// The dialogs' test hook: with VELLUMO_TEST_HOOKS, the environment variable
// VELLUMO_TEST_DIALOG_PICKS, when it holds a JSON array, answers the file and folder dialogs in
// order instead of showing them: a path entry is the choice, null a cancelled dialog, and every
// dialog after the last entry is cancelled. Without the option or such a variable the dialogs
// are shown.
#include <cstddef>
#include <optional>
#include <vector>

#include <QString>

namespace vellumo::shell {

// Thread model: no lock; used only on the main thread, where the dialogs run.
class ScriptedDialogPicks {
 public:
  // The picks the environment scripts; none when the dialogs are to be shown.
  static std::optional<ScriptedDialogPicks> from_environment();

  // The next pick: the chosen path, or an empty text for a cancelled dialog.
  QString next();

 private:
  explicit ScriptedDialogPicks(std::vector<QString> picks);

  std::vector<QString> picks_;  // an empty text stands for a cancelled dialog
  std::size_t next_ = 0;
};

}  // namespace vellumo::shell
