#pragma once
// The object through which the page and the core talk: commands in, events out.
#include <functional>
#include <string>

#include <QObject>
#include <QString>
#include <nlohmann/json.hpp>

#include "core/command_body.h"

class QWebEnginePage;

namespace vellumo::shell {

// Runs one window command: its name and JSON arguments in, its answer or error text out.
using CommandRunner =
    std::function<core::CommandAnswer(const std::string& command, const nlohmann::json& args)>;

// Published to the page over the web channel as the object `vellumo`. Lives on the main thread;
// the web channel calls it there.
class WindowBridge final : public QObject {
  Q_OBJECT

 public:
  // `page` is the page whose origin is checked on every call; it outlives the bridge.
  WindowBridge(const QWebEnginePage* page, CommandRunner run_command, QObject* parent);

  // Runs `command` with the arguments `args_json` (JSON text) and answers JSON text: either
  // {"value":<answer>} or {"error":"<text>"}. Refused with an error when the page is not on
  // its own origin, or when `args_json` is not JSON ("Command arguments are not valid JSON").
  // Blocks the main thread for as long as the command runs.
  Q_INVOKABLE QString invoke(const QString& command, const QString& args_json);

 Q_SIGNALS:
  // An event for the page: its name and its payload as JSON text, in emission order.
  void pageEvent(const QString& name, const QString& payload_json);

 private:
  core::CommandAnswer run_from_page(const QString& command, const QString& args_json);

  const QWebEnginePage* const page_;
  const CommandRunner run_command_;
};

}  // namespace vellumo::shell
