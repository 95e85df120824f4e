#pragma once
// The millisecond wall clock shared by records and events.
#include <cstdint>

namespace vellumo::core {

// Wall-clock milliseconds since 1970-01-01 UTC from the system clock; 0 when the clock reads
// earlier than 1970. Never overflows. Callable from any thread.
std::uint64_t now_epoch_ms();

}  // namespace vellumo::core
