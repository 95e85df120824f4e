/*
 * Turns each emitted event into a task for the bridge's mailbox.
 */
#include "shell/page_event_sink.h"

#include <utility>

#include <QString>

#include "shell/bridge_mailbox.h"
#include "shell/window_bridge.h"

namespace vellumo::shell {

PageEventSink::PageEventSink(std::shared_ptr<BridgeMailbox> mailbox)
    : mailbox_(std::move(mailbox)) {}

void PageEventSink::emit(std::string_view event_name, core::EventPayload build) {
  // The view may dangle once emit returns, so the task carries its own copy of the name.
  QString name = QString::fromUtf8(event_name.data(), static_cast<qsizetype>(event_name.size()));
  mailbox_->post([name = std::move(name), build = std::move(build)](WindowBridge& bridge) {
    bridge.deliver_event(name, build);
  });
}

}  // namespace vellumo::shell
