#pragma once
// The operating system's half of the orphan cleanup: finding and stopping the engines, written
// as the lines that parse_orphan_cleanup_output reads. One implementation per system.
#include <filesystem>
#include <string>

#include "base/error.h"

namespace vellumo::engine {

// What the scan looks for.
struct OrphanScanTargets {
  std::filesystem::path managed_engine;     // the runtime folder's engine program
  std::filesystem::path staged_moktal_dir;  // the staged Moktal models folder
};

// The engine ports: 11436..=11455 for both engines, and 18124 for the Moktal engine alone.
inline constexpr unsigned kFirstOrphanPort = 11436;
inline constexpr unsigned kLastOrphanPort = 11455;
inline constexpr unsigned kMoktalOrphanPort = 18124;

// The scan's own failures.
inline constexpr const char* kOrphanScanUnavailable = "Unable to inspect orphaned Vellumo engines";
inline constexpr const char* kOrphanScanFailed =
    "Unable to inspect orphaned Vellumo engine processes";

// Stops every orphaned engine, llama-server first and then the Moktal engine, writing
// "STOPPED:<pid>" or "ERROR:<pid>:<message>" for each. Errors: kOrphanScanUnavailable when
// the process table cannot be read, kOrphanScanFailed when the scan itself failed. Blocking.
Result<std::string> run_orphan_scan(const OrphanScanTargets& targets);

}  // namespace vellumo::engine
