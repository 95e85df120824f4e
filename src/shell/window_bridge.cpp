#include "shell/window_bridge.h"

#include <utility>

#include <QMetaType>
#include <QPromise>
#include <QWebEnginePage>

#include "base/json_input.h"
#include "shell/bridge_mailbox.h"
#include "shell/json_text.h"
#include "shell/page_scheme.h"

namespace vellumo::shell {

namespace {

QString answer_envelope(const core::CommandAnswer& answer) {
  return to_json_text(answer ? nlohmann::ordered_json{{"value", *answer}}
                             : nlohmann::ordered_json{{"error", answer.error()}});
}

}  // namespace

WindowBridge::WindowBridge(const QWebEnginePage* page, CommandRunner run_command, QObject* parent)
    : QObject(parent),
      page_(page),
      run_command_(std::move(run_command)),
      mailbox_(std::make_shared<BridgeMailbox>(this)) {
  // The web channel recognises a future among the results only by its registered type.
  qRegisterMetaType<QFuture<QString>>();
}

WindowBridge::~WindowBridge() { mailbox_->detach(); }

QFuture<QString> WindowBridge::invoke(const QString& command, const QString& args_json) {
  auto answer = std::make_shared<QPromise<QString>>();
  answer->start();
  QFuture<QString> future = answer->future();
  run_from_page(command, args_json, [mailbox = mailbox_, answer](core::CommandAnswer result) {
    mailbox->post([answer, text = answer_envelope(result)](WindowBridge&) {
      answer->addResult(text);
      answer->finish();
    });
  });
  return future;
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
