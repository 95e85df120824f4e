/*
 * Hands work to the bridge's thread through Qt's event queue, under a lock shared with detaching.
 */
#include "shell/bridge_mailbox.h"

#include <utility>

#include <QMetaObject>

#include "shell/window_bridge.h"

namespace vellumo::shell {

BridgeMailbox::BridgeMailbox(WindowBridge* bridge)
    : bridge_("Bridge mailbox lock failed", bridge) {}

void BridgeMailbox::post(std::function<void(WindowBridge&)> work) {
  (void)bridge_.with([&](WindowBridge* bridge) {
    if (bridge == nullptr) return;
    // Queued even when posted from the bridge's own thread, so work never runs inside the locked
    // section.
    QMetaObject::invokeMethod(
        bridge, [bridge, work = std::move(work)] { work(*bridge); }, Qt::QueuedConnection);
  });
}

void BridgeMailbox::detach() { (void)bridge_.set(nullptr); }

}  // namespace vellumo::shell
