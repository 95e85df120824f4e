#pragma once
// Stopping engines that an earlier run of this application left behind.
//
// An engine counts as orphaned only when all hold: it is llama-server at its managed place
// (the runtime folder's engine program) or "moktal-serve.exe" below a "moktal-all-" folder of
// the staged Moktal models folder; its command line binds it with "--host 127.0.0.1" to
// "--port <n>" of the engine range (11436..=11455; the Moktal engine also 18124), both written
// as separate words; and the parent that started it is gone. An engine whose parent lives
// (this run's own engine, another tool's) is never touched.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "engine/process/staged_moktal_serve.h"

namespace vellumo::engine {

// A cleanup that did not stop everything it should have: the text to show, and the engines it
// did stop, whose freed memory the caller may still wait for.
struct OrphanCleanupFailure {
  std::string text;
  std::vector<std::uint32_t> stopped;

  bool operator==(const OrphanCleanupFailure&) const = default;
};

// The process ids stopped, in the order stopped (possibly none), or the failure.
using OrphanCleanup = std::expected<std::vector<std::uint32_t>, OrphanCleanupFailure>;

// Reads the scan's lines ("\n"-ended, a "\r" before it removed, each trimmed): "STOPPED:<pid>"
// adds the pid (an unsigned 32-bit decimal, a leading "+" allowed; anything else is ignored);
// the first "ERROR:<pid>:<message>" line makes the result the failure "Orphan cleanup
// incomplete: <that line>" carrying every pid stopped; other lines are ignored. Invalid UTF-8
// is replaced first. Pure; any thread.
OrphanCleanup parse_orphan_cleanup_output(std::string_view output);

// Finds and stops the orphaned engines: on Windows with one PowerShell script run hidden, on
// POSIX through /proc; both give the lines read by parse_orphan_cleanup_output. Failures:
// "Unable to inspect orphaned Vellumo engines" (the scan cannot start, or the runtime folder
// is unknown), "Unable to inspect orphaned Vellumo engine processes" (the script failed), and
// the parser's failure. Blocking: run it on the blocking pool.
OrphanCleanup reclaim_orphan_engines(
    const std::filesystem::path& staged_moktal_models_dir = kDefaultStagedMoktalModelsDir);

}  // namespace vellumo::engine
