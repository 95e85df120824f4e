#pragma once
// The free video memory of GPU 0, as the Fenn4 start checks it before it spawns the engine.
#include <cstdint>
#include <string_view>

#include "base/error.h"

namespace vellumo::engines {

// The MiB in nvidia-smi's answer `output`: trimmed of white space at both ends, an unsigned
// decimal with an optional leading "+" (invalid UTF-8 is replaced first). Error: "Cannot parse
// P100 free VRAM: <reason>". Pure.
Result<std::uint64_t> parse_free_vram_mib(std::string_view output);

// Runs `nvidia-smi -i 0 --query-gpu=memory.free --format=csv,noheader,nounits` (found on PATH)
// to its end and answers the free MiB of GPU 0. Errors: "Cannot query P100 VRAM: <reason>" when
// it cannot be started or read, "nvidia-smi failed; Fenn4 was not started" for an exit code
// other than 0, and parse_free_vram_mib's. Blocking: run it on the blocking pool.
Result<std::uint64_t> query_free_vram_mib();

}  // namespace vellumo::engines
