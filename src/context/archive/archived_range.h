#pragma once
// ArchivedRange: a run of client messages that one compaction pass replaces.
#include <cstdint>

namespace vellumo::context {

struct ArchivedRange {
  std::uint64_t start = 0;  // half-open [start, end) into the client's "messages"
  std::uint64_t end = 0;
  // The range is an assistant message with at least one tool call followed by its results.
  bool tool_batch = false;
  bool operator==(const ArchivedRange&) const = default;
};

}  // namespace vellumo::context
