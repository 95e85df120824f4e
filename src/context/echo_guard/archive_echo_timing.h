#pragma once
// The waits of the archive echo guard, with their production values as defaults, so tests can
// shorten them. Kept apart from Timing: the guard's functions take it by value, and a larger
// Timing trips GCC 12's false mismatched-new-delete warning in the coroutines that copy it.
#include <chrono>

namespace vellumo::context {

struct ArchiveEchoTiming {
  // The probe passes a streamed reply that shows no content within `first_content` of its
  // start, fails one whose content stays undecided for `undecided`, and reads an echoed
  // streamed reply to its end for at most `drain`.
  std::chrono::milliseconds first_content{std::chrono::seconds{3}};
  std::chrono::milliseconds undecided{std::chrono::seconds{20}};
  std::chrono::milliseconds drain{std::chrono::seconds{30}};
  // The guarded stream's keep-alive comment interval while its verdict is open.
  std::chrono::milliseconds keep_alive{std::chrono::seconds{2}};
  // Before an archive retry the engine's /slots is asked every `slot_poll`, each query bounded
  // by `slot_query`, until the slots are idle or `slot_idle` has passed.
  std::chrono::milliseconds slot_idle{std::chrono::seconds{25}};
  std::chrono::milliseconds slot_poll{400};
  std::chrono::milliseconds slot_query{std::chrono::seconds{4}};
};

}  // namespace vellumo::context
