#pragma once
// The application handle the core sends its events through: events go to the page.
#include <memory>
#include <string_view>

#include "core/event_sink.h"

namespace vellumo::shell {

class BridgeMailbox;

// Delivers each event to the page through the bridge (WindowBridge::deliver_event), on the main
// thread, which also builds the payload and writes it as text, and only while the page listens to
// that event. emit may be called from any thread; events go through the bridge's mailbox, so
// events emitted one after another arrive in that order. Once the bridge is gone events are
// dropped.
class PageEventSink final : public core::EventSink {
 public:
  explicit PageEventSink(std::shared_ptr<BridgeMailbox> mailbox);

  void emit(std::string_view event_name, core::EventPayload build) override;

 private:
  const std::shared_ptr<BridgeMailbox> mailbox_;
};

}  // namespace vellumo::shell
