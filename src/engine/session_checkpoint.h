#pragma once
// Which conversation last took the engine's slot, for the checkpoint before an unload.
namespace vellumo::engine {

// Held in RuntimeState behind its own mutex; empty at start-up. Its members (the conversation's
// snapshot key and whether its last request was answered) come with the session snapshot store.
struct SessionCheckpoint {
  bool operator==(const SessionCheckpoint&) const = default;
};

}  // namespace vellumo::engine
