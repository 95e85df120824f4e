#include "shell/window_bridge.h"

#include <utility>

#include <QWebEnginePage>

#include "base/json_input.h"
#include "shell/json_text.h"
#include "shell/page_scheme.h"

namespace vellumo::shell {

WindowBridge::WindowBridge(const QWebEnginePage* page, CommandRunner run_command, QObject* parent)
    : QObject(parent), page_(page), run_command_(std::move(run_command)) {}

QString WindowBridge::invoke(const QString& command, const QString& args_json) {
  const auto answer = run_from_page(command, args_json);
  const nlohmann::ordered_json envelope = answer
                                              ? nlohmann::ordered_json{{"value", *answer}}
                                              : nlohmann::ordered_json{{"error", answer.error()}};
  return to_json_text(envelope);
}

core::CommandAnswer WindowBridge::run_from_page(const QString& command, const QString& args_json) {
  if (!is_page_url(page_->url())) {
    return fail("Window commands are accepted only from the Vellumo page");
  }
  const auto args = parse_json_input(args_json.toStdString());
  if (!args) {
    return fail("Command arguments are not valid JSON");
  }
  return run_command_(command.toStdString(), *args);
}

}  // namespace vellumo::shell
