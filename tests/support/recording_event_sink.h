#pragma once
// RecordingEventSink: an EventSink that keeps every event, for tests.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/guarded.h"
#include "core/event_sink.h"

namespace vellumo::testing {

// One event as it was emitted.
struct RecordedEvent {
  std::string name;
  nlohmann::ordered_json payload;
};

// Keeps the events in emission order. Thread-safe.
class RecordingEventSink final : public core::EventSink {
 public:
  // Builds the payload at once, on the emitting thread.
  void emit(std::string_view event_name, core::EventPayload build) override {
    RecordedEvent event{std::string(event_name), build()};
    (void)events_.with([&](std::vector<RecordedEvent>& events) {
      events.push_back(std::move(event));
    });
  }

  // A copy of everything emitted so far.
  std::vector<RecordedEvent> events() {
    return events_.get().value_or(std::vector<RecordedEvent>{});
  }

 private:
  Guarded<std::vector<RecordedEvent>> events_{"Recorded events lock failed"};
};

}  // namespace vellumo::testing
