#pragma once
// The object through which the page and the core talk: commands in, events out.
#include <functional>
#include <memory>
#include <string>

#include <QFuture>
#include <QObject>
#include <QString>
#include <nlohmann/json.hpp>

#include "core/command_table.h"

class QWebEnginePage;

namespace vellumo::shell {

class BridgeMailbox;

// Runs one window command: its name and JSON arguments in; its answer or error text handed to
// `done`, at once on the calling thread or later on another thread (CommandTable::start).
using CommandRunner = std::function<void(const std::string& command, nlohmann::json args,
                                         core::CommandCompletion done)>;

// Published to the page over the web channel as the object `vellumo`. Lives on the main thread;
// the web channel calls it there.
class WindowBridge final : public QObject {
  Q_OBJECT

 public:
  // `page` is the page whose origin is checked on every call; it outlives the bridge.
  WindowBridge(const QWebEnginePage* page, CommandRunner run_command, QObject* parent);
  ~WindowBridge() override;

  // Starts `command` with the arguments `args_json` (JSON text) and answers a future of JSON
  // text: either {"value":<answer>} or {"error":"<text>"}. The web channel hands the result to
  // the page once the future is done, so every command reaches the page in one shape (a
  // callback or a promise), whichever thread runs it. Refused with an error when the page is
  // not on its own origin, or when `args_json` is not JSON ("Command arguments are not valid
  // JSON"). A command that answers at once runs here on the main thread; one that runs on the
  // async run time leaves the main thread free. Either way the result is delivered on the main
  // thread, through the mailbox; a command still running when the bridge goes answers nothing.
  Q_INVOKABLE QFuture<QString> invoke(const QString& command, const QString& args_json);

  // The way to this bridge from other threads; detached when the bridge is destroyed.
  std::shared_ptr<BridgeMailbox> mailbox() const { return mailbox_; }

 Q_SIGNALS:
  // An event for the page: its name and its payload as JSON text, in emission order.
  void pageEvent(const QString& name, const QString& payload_json);

 private:
  void run_from_page(const QString& command, const QString& args_json,
                     core::CommandCompletion done);

  const QWebEnginePage* const page_;
  const CommandRunner run_command_;
  const std::shared_ptr<BridgeMailbox> mailbox_;
};

}  // namespace vellumo::shell
