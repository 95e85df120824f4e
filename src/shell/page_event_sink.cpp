#include "shell/page_event_sink.h"

#include <QMetaObject>
#include <QString>

#include "shell/json_text.h"
#include "shell/window_bridge.h"

namespace vellumo::shell {

PageEventSink::PageEventSink(WindowBridge* bridge) : bridge_("Page event lock failed", bridge) {}

void PageEventSink::emit(std::string_view event_name, const nlohmann::ordered_json& payload) {
  const QString name =
      QString::fromUtf8(event_name.data(), static_cast<qsizetype>(event_name.size()));
  const QString payload_text = to_json_text(payload);
  // Posting under the lock keeps the order of concurrent emitters and never posts to a
  // destroyed bridge.
  (void)bridge_.with([&](WindowBridge* bridge) {
    if (bridge == nullptr) return;
    QMetaObject::invokeMethod(
        bridge, [bridge, name, payload_text] { Q_EMIT bridge->pageEvent(name, payload_text); },
        Qt::QueuedConnection);
  });
}

void PageEventSink::detach() { (void)bridge_.set(nullptr); }

}  // namespace vellumo::shell
