#pragma once
// The launch plan of the running engine.
namespace vellumo::engine {

// Held in RuntimeState behind its own read-write lock ("Runtime plan lock failed"). Its
// members (context, slots, KV cache, memory fit, thermal derate) come with the launch planner.
struct RuntimePlan {
  bool operator==(const RuntimePlan&) const = default;
};

}  // namespace vellumo::engine
