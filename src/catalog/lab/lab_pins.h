#pragma once
// The pinned runtime builds the Lab inspects, and what an inspection is checked against.
#include <chrono>
#include <string_view>

#include "base/timing.h"

namespace vellumo::catalog {

// The SHA-256 digests (64 hex digits) of the executables of the two pinned Lab builds: the
// BrambleDex Lab build v0.2.20-bramble.12 and the llama.cpp v1.1.0 build, both CUDA sm60. The
// maker sets them to the digests of the builds in use; until then they name no real file, and
// every inspection answers the digest mismatch.
struct LabBuildDigests {
  std::string_view brambledex;
  std::string_view llama_v110;
};

inline constexpr LabBuildDigests kPinnedLabBuildDigests{
    .brambledex = "0000000000000000000000000000000000000000000000000000000000000000",
    .llama_v110 = "0000000000000000000000000000000000000000000000000000000000000000",
};

// The pins and time limits of one inspection; tests give their own.
struct LabChecks {
  LabBuildDigests digests = kPinnedLabBuildDigests;
  std::chrono::milliseconds help_run = Timing{}.lab_help_run;
  std::chrono::milliseconds preflight_run = Timing{}.lab_preflight_run;
};

}  // namespace vellumo::catalog
