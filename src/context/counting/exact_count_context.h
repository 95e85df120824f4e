#pragma once
// ExactCountContext: the state of exact counting for one planner run. The planner creates it,
// owns it and hands it by mutable reference to every strategy; plan_exact_tokens reads and
// updates it. It lives on the planner's one blocking-pool thread, so nothing in it is locked.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "base/clock.h"
#include "base/hashing.h"
#include "context/counting/native_counter.h"

namespace vellumo::context {

// The candidate with the smallest exact count so far.
struct SmallestExact {
  std::uint32_t tokens = 0;
  std::uint64_t messages = 0;  // elements of its "messages" (0 when not an array)
  std::uint64_t images = 0;    // count_request_images of it
  bool operator==(const SmallestExact&) const = default;
};

// One pause of a wait: a plain thread sleep of that length in production.
using WaitTick = std::function<void(std::chrono::milliseconds)>;

// Candidates whose counts the memo keeps; later ones are counted but not stored.
inline constexpr std::size_t kExactMemoCapacity = 256;

struct ExactCountContext {
  // The request's cancel flag; once set, counting stops with Cancelled. Only read here.
  std::shared_ptr<const std::atomic<bool>> cancel;
  // Exact counts of candidates measured in this run, by the SHA-256 of their compact JSON.
  std::map<Sha256Digest, std::uint32_t> memo;
  std::uint32_t memo_hits = 0;
  // Credential of the managed BrambleDex engine, present only while it is the backend.
  std::optional<std::string> managed_tokenizer;
  bool has_images = false;
  // Coding scope or stateless planning: the longer deadline, larger caps and call limits.
  bool recall_planning = false;
  // Set by the planner; while set the 40-call and 65-second limits do not apply.
  bool limits_relaxed = false;
  std::uint32_t tokenizer_calls = 0;    // native count requests, retries included
  std::uint32_t ram_waits = 0;          // RAM-pressure waits taken
  Clock::MonotonicPoint started;        // start of the planner run
  std::chrono::milliseconds paused{0};  // total time spent in RAM-pressure waits
  std::chrono::milliseconds deadline{std::chrono::seconds{60}};
  // Answers the native counts (in production the engine's count routes).
  std::shared_ptr<NativeCounter> counter;
  std::uint32_t retries = 0;        // RAM-pressure waits, guard retries and the time-out retry
  std::uint32_t guard_retries = 0;  // retries after a retryable guard refusal
  bool coding_scope = false;
  std::optional<std::uint32_t> first_exact_tokens;
  std::optional<SmallestExact> smallest_exact;
  // The clock of `started`, the deadline and the measured waits, and the pause of one wait
  // tick; tests put a manual clock and a tick that moves it here. The engine's counter reads
  // the system clock for the elapsed time of a native time-out, so production keeps it.
  const Clock* clock = &system_clock();
  WaitTick sleep = [](std::chrono::milliseconds tick) { std::this_thread::sleep_for(tick); };

  // A context for a run that starts now: counters 0, memo empty, `deadline` 120 s with
  // `recall_planning`, else 60 s.
  static ExactCountContext start(std::shared_ptr<NativeCounter> counter, bool recall_planning,
                                 const Clock& clock = system_clock());
};

}  // namespace vellumo::context
