#include "shell/window_bridge.h"

#include <utility>

#include <QMetaType>
#include <QPointer>
#include <QPromise>
#include <QWebEnginePage>

#include "base/json_input.h"
#include "shell/bridge_mailbox.h"
#include "shell/dialog_gate.h"
#include "shell/json_text.h"
#include "shell/page_scheme.h"

namespace vellumo::shell {

namespace {

QString answer_envelope(const core::CommandAnswer& answer) {
  return to_json_text(answer ? nlohmann::ordered_json{{"value", *answer}}
                             : nlohmann::ordered_json{{"error", answer.error()}});
}

}  // namespace

WindowBridge::WindowBridge(const QWebEnginePage* page, std::string window, const PageGrants& grants,
                           CommandRunner run_command, DialogGate& dialogs, QObject* parent)
    : QObject(parent),
      page_(page),
      window_(std::move(window)),
      grants_(grants),
      run_command_(std::move(run_command)),
      dialogs_(dialogs),
      mailbox_(std::make_shared<BridgeMailbox>(this)) {
  // The web channel recognises a future among the results only by its registered type.
  qRegisterMetaType<QFuture<QString>>();
  // From here until the new document attaches, answers go to a document that is leaving.
  connect(page, &QWebEnginePage::loadStarted, this, [this] { attached_ = false; });
}

WindowBridge::~WindowBridge() { mailbox_->detach(); }

QFuture<QString> WindowBridge::invoke(const QString& command, const QString& args_json) {
  auto answer = std::make_shared<QPromise<QString>>();
  answer->start();
  QFuture<QString> future = answer->future();
  // A call still waiting when the bridge goes is dropped with it. The answer of a document the
  // page has left or is leaving is never finished: the web channel answers a cancelled future
  // too, so the promise is kept unfinished for the bridge's life.
  dialogs_.run_or_wait(
      [bridge = QPointer<WindowBridge>(this), command, args_json, answer, document = document_] {
        if (bridge == nullptr) return;
        bridge->run_from_page(
            command, args_json,
            [mailbox = bridge->mailbox_, answer, document](core::CommandAnswer result) {
              mailbox->post([answer, document, text = answer_envelope(result)](WindowBridge& to) {
                if (!to.attached_ || to.document_ != document) {
                  to.left_behind_.push_back(answer);
                  return;
                }
                answer->addResult(text);
                answer->finish();
              });
            });
      });
  return future;
}

void WindowBridge::attach() {
  subscriptions_.clear();
  ++document_;
  attached_ = true;
}

bool WindowBridge::listen(const QString& event) {
  if (!granted(ShellOperation::event_listen)) return false;
  ++subscriptions_[event];
  return true;
}

bool WindowBridge::unlisten(const QString& event) {
  if (!granted(ShellOperation::event_unlisten)) return false;
  const auto found = subscriptions_.find(event);
  if (found == subscriptions_.end()) return false;
  if (--found->second == 0) subscriptions_.erase(found);
  return true;
}

void WindowBridge::deliver_event(const QString& name, const core::EventPayload& build) {
  if (!subscriptions_.contains(name)) return;
  QString payload_text;
  try {
    payload_text = to_json_text(build());
  } catch (...) {
    return;  // a payload that cannot be built is dropped, as a failed delivery
  }
  Q_EMIT pageEvent(name, payload_text);
}

bool WindowBridge::granted(ShellOperation operation) const {
  return is_page_url(page_->url()) && grants_.allows(window_, operation);
}

void WindowBridge::run_from_page(const QString& command, const QString& args_json,
                                 core::CommandCompletion done) {
  if (!is_page_url(page_->url())) {
    done(fail("Window commands are accepted only from the Vellumo page"));
    return;
  }
  auto args = parse_json_input(args_json.toStdString());
  if (!args) {
    done(fail("Command arguments are not valid JSON"));
    return;
  }
  run_command_(command.toStdString(), std::move(*args), std::move(done));
}

}  // namespace vellumo::shell
