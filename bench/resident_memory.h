#pragma once
// The resident memory of this process, as Linux reports it in /proc/self (benches only).
#include <cstdint>
#include <string_view>

namespace vellumo::bench {

// A field of /proc/self/status ("VmHWM", "VmRSS") in bytes; 0 when it is missing.
std::uint64_t status_bytes(std::string_view field);

// Makes VmHWM start again from the present resident size.
void reset_peak();

// The resident size once the heap that earlier work freed is given back (glibc keeps it
// otherwise), so that every run starts from the same idle.
std::uint64_t idle_resident();

}  // namespace vellumo::bench
