#pragma once
// The application handle the core sends its events through: events go to the page.
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/guarded.h"
#include "core/event_sink.h"

namespace vellumo::shell {

class WindowBridge;

// Delivers each event to the page as the bridge's pageEvent signal, on the main thread. emit
// may be called from any thread; events are queued to the main thread under one lock, so
// events emitted one after another arrive in that order. After detach() events are dropped.
class PageEventSink final : public core::EventSink {
 public:
  explicit PageEventSink(WindowBridge* bridge);

  void emit(std::string_view event_name, const nlohmann::ordered_json& payload) override;

  // Stops delivery. Called on the main thread before the bridge is destroyed; events already
  // queued for the bridge are discarded with it.
  void detach();

 private:
  Guarded<WindowBridge*> bridge_;  // null once detached
};

}  // namespace vellumo::shell
