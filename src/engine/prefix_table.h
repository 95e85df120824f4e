#pragma once
// What smart prefix prefill has learnt about repeated leading instructions.
namespace vellumo::engine {

// Held in RuntimeState behind its own mutex; empty at start-up. Its entries and generation
// marks come with smart prefix prefill.
struct PrefixTable {
  bool operator==(const PrefixTable&) const = default;
};

}  // namespace vellumo::engine
