#include "shell/page_event_sink.h"

#include <utility>

#include <QString>

#include "shell/bridge_mailbox.h"
#include "shell/json_text.h"
#include "shell/window_bridge.h"

namespace vellumo::shell {

PageEventSink::PageEventSink(std::shared_ptr<BridgeMailbox> mailbox)
    : mailbox_(std::move(mailbox)) {}

void PageEventSink::emit(std::string_view event_name, const nlohmann::ordered_json& payload) {
  QString name = QString::fromUtf8(event_name.data(), static_cast<qsizetype>(event_name.size()));
  QString payload_text = to_json_text(payload);
  mailbox_->post([name = std::move(name), payload_text = std::move(payload_text)](
                     WindowBridge& bridge) { Q_EMIT bridge.pageEvent(name, payload_text); });
}

}  // namespace vellumo::shell
