#pragma once
// The task-kind tally: how many loopback chat requests declared each kind of task (header
// x-vellumo-task-kind), and how many of them a specialised route could have taken. The
// decision status reports these counters under the names of TaskKindCounts.
//
// Process-wide and never reset: the counters are plain atomics, incremented without a lock;
// concurrent requests may interleave their increments.
#include <atomic>
#include <cstdint>
#include <optional>
#include <string_view>

namespace vellumo::chat {

// One reading of the six counters.
struct TaskKindCounts {
  std::uint64_t general = 0;
  std::uint64_t advanced = 0;
  std::uint64_t ui_design = 0;
  std::uint64_t visual_critique = 0;
  std::uint64_t candidate_blocked = 0;
  std::uint64_t would_route_if_admitted = 0;

  bool operator==(const TaskKindCounts&) const = default;
};

class TaskKindTally {
 public:
  // Counts one request, as its declared `task_kind` (none without a usable header), whether it
  // carries images and the loaded engine's context window (0 when unknown) describe it:
  //   - "ui-design" counts ui_design and "advanced-coding" counts advanced, both specialised;
  //     "visual-critique" with images counts visual_critique, specialised; anything else
  //     (visual-critique without images included) counts general, specialised when it
  //     carries images;
  //   - a context window of 0, or a specialised request, counts candidate_blocked; a
  //     specialised request with a context window of at most 57344 also counts
  //     would_route_if_admitted.
  // Any thread.
  void count(std::optional<std::string_view> task_kind, bool image_input,
             std::uint32_t context_window);

  // The counters as they are now (each read on its own). Any thread.
  TaskKindCounts counts() const;

 private:
  std::atomic<std::uint64_t> general_{0};
  std::atomic<std::uint64_t> advanced_{0};
  std::atomic<std::uint64_t> ui_design_{0};
  std::atomic<std::uint64_t> visual_critique_{0};
  std::atomic<std::uint64_t> candidate_blocked_{0};
  std::atomic<std::uint64_t> would_route_if_admitted_{0};
};

// The one tally of this process.
TaskKindTally& task_kind_tally();

// Counts the request in the process's tally (see TaskKindTally::count).
void task_kind_profile(std::optional<std::string_view> task_kind, bool image_input,
                       std::uint32_t context_window);

}  // namespace vellumo::chat
