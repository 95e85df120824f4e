#pragma once
// The inference log's ring of the newest entries.
#include <cstddef>
#include <deque>
#include <vector>

#include "core/inference_log/inference_log_entry.h"

namespace vellumo::core {

// Held in RuntimeState behind its own mutex ("Inference log lock failed"); empty at start-up.
// Oldest entry first. A deque, so dropping the oldest of a full ring costs the same as keeping
// one: every log entry passes through here under the lock. Not thread-safe: the owner's lock
// guards it.
class InferenceLogRing {
 public:
  // The most entries kept.
  static constexpr std::size_t kCapacity = 500;

  InferenceLogRing();

  // Keeps `entry` as the newest, after carrying on the progress of the request:
  //   - a "running" "prefill" entry with a known stream flag and no prefill progress takes the
  //     prefill numbers of the newest matching entry that has them (same request, stage, level,
  //     stream flag and engine attempt) and its message gains " • last measured Prefill <p>%";
  //   - a "running" "generation" entry with a known stream flag fills the counters it lacks
  //     from the newest matching "running" "generation" entry;
  //   - a "running" "prefill" or "generation" entry replaces the oldest "running" entry of its
  //     request and stage, so each request keeps at most one running entry per stage;
  //   - the oldest entries are dropped so that at most kCapacity remain.
  // `entry` is changed in place by the first two rules, so the caller can send what was kept.
  void keep(InferenceLogEntry& entry);

  // Removes every entry. Ids are not reset: they come from RuntimeState.
  void clear() { entries_.clear(); }

  const std::deque<InferenceLogEntry>& entries() const { return entries_; }

  // The entries, oldest first, copied out (to be used after the lock is released).
  std::vector<InferenceLogEntry> copy_entries() const { return {entries_.begin(), entries_.end()}; }

 private:
  std::deque<InferenceLogEntry> entries_;
};

}  // namespace vellumo::core
