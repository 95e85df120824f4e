/*
 * Turns a JSON array from the environment into a queue of dialog answers that next() hands out
 * front to back.
 */
#include "shell/scripted_dialog_picks.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>
#include <QtGlobal>

#include "base/build_settings.h"

namespace vellumo::shell {

ScriptedDialogPicks::ScriptedDialogPicks(std::vector<QString> picks) : picks_(std::move(picks)) {}

std::optional<ScriptedDialogPicks> ScriptedDialogPicks::from_environment() {
  if constexpr (build_settings::test_hooks) {
    const QJsonDocument script =
        QJsonDocument::fromJson(qEnvironmentVariable("VELLUMO_TEST_DIALOG_PICKS").toUtf8());
    // Unset or malformed text parses to a document that is not an array and falls through to
    // nullopt, while [] passes and cancels every dialog.
    if (script.isArray()) {
      std::vector<QString> picks;
      for (const QJsonValue& pick : script.array()) {
        picks.push_back(pick.toString());  // null: empty, cancelled
      }
      return ScriptedDialogPicks(std::move(picks));
    }
  }
  return std::nullopt;
}

QString ScriptedDialogPicks::next() { return next_ < picks_.size() ? picks_[next_++] : QString(); }

}  // namespace vellumo::shell
