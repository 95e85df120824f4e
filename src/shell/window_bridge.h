#pragma once
// The object through which the page and the core talk: commands in, events out.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <QFuture>
#include <QPromise>
#include <QObject>
#include <QString>
#include <nlohmann/json.hpp>

#include "core/commands/command_table.h"
#include "core/event_sink.h"
#include "shell/config/page_grants.h"

class QWebEnginePage;

namespace vellumo::shell {

class BridgeMailbox;
class DialogGate;

// Runs one window command: its name and JSON arguments in; its answer or error text handed to
// `done`, at once on the calling thread or later on another thread (CommandTable::start).
using CommandRunner = std::function<void(const std::string& command, nlohmann::json args,
                                         core::CommandCompletion done)>;

// Published to the page over the web channel as the object `vellumo`, which the page's
// `vellumoShell` (page_bridge_script()) wraps. Every call is taken only while the page is on its
// own origin. Lives on the main thread; the web channel calls it there.
class WindowBridge final : public QObject {
  Q_OBJECT

 public:
  // `page` is the page whose origin is checked on every call; `window` the label of its window,
  // which `grants` must grant the event subscription; `dialogs` holds calls back while a
  // dialog is open. All three outlive the bridge.
  WindowBridge(const QWebEnginePage* page, std::string window, const PageGrants& grants,
               CommandRunner run_command, DialogGate& dialogs, QObject* parent);
  ~WindowBridge() override;

  // Starts `command` with the arguments `args_json` (JSON text) and answers a future of JSON
  // text: either {"value":<answer>} or {"error":"<text>"}. The web channel hands the result to
  // the page once the future is done, whichever thread runs the command. Calls start in
  // arrival order; one that arrives while a dialog is open waits until it closes
  // (DialogGate). Refused with an error when the page is not on its own origin, or when
  // `args_json` is not JSON ("Command arguments are not valid JSON"). A command that answers at
  // once runs here on the main thread; one that runs on the async run time leaves the main
  // thread free. Either way the result is delivered on the main thread, through the mailbox; a
  // command still running when the bridge goes answers nothing, and one still running when the
  // page starts loading a new document is never answered (the new document's channel numbers
  // its calls anew, so the answer would land on none of its calls or on the wrong one).
  Q_INVOKABLE QFuture<QString> invoke(const QString& command, const QString& args_json);

  // A new document of the page has its channel: the subscriptions of the one before are gone,
  // and the answers of its calls are no longer delivered.
  Q_INVOKABLE void attach();

  // Subscribes the page to the event `event` (one more subscription of that name), when the
  // grants allow the window's page to; whether it was subscribed.
  Q_INVOKABLE bool listen(const QString& event);

  // Drops one subscription of `event`, when the grants allow it; whether one was dropped.
  Q_INVOKABLE bool unlisten(const QString& event);

  // Sends the event `name` to the page as pageEvent, with the payload `build` makes, written
  // as JSON text here; while the page holds no subscription of that name the payload is not
  // even built. A payload that cannot be built is dropped. Main thread (PageEventSink posts
  // here through the mailbox).
  void deliver_event(const QString& name, const core::EventPayload& build);

  // The way to this bridge from other threads; detached when the bridge is destroyed.
  std::shared_ptr<BridgeMailbox> mailbox() const { return mailbox_; }

 Q_SIGNALS:
  // An event for the page: its name and its payload as JSON text, in emission order.
  void pageEvent(const QString& name, const QString& payload_json);

 private:
  void run_from_page(const QString& command, const QString& args_json,
                     core::CommandCompletion done);
  bool granted(ShellOperation operation) const;

  const QWebEnginePage* const page_;
  const std::string window_;
  const PageGrants& grants_;
  const CommandRunner run_command_;
  DialogGate& dialogs_;
  const std::shared_ptr<BridgeMailbox> mailbox_;
  std::map<QString, int> subscriptions_;  // event name -> subscriptions held by the page
  // The page's documents, counted by attach(); the calls of a document all come after its
  // attach(). Not attached from the start of a load until the new document attaches (the
  // document the bridge was made for counts as attached). Main thread only.
  std::uint64_t document_ = 0;
  bool attached_ = true;
  // The answers of documents the page has left, never finished (see invoke()).
  std::vector<std::shared_ptr<QPromise<QString>>> left_behind_;
};

}  // namespace vellumo::shell
