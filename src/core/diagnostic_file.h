#pragma once
// Bounded append-only log files: one line per record, rotated to three numbered backups.
//
// One process-wide lock (the diagnostic lock) serialises every append and every rotation done
// here, whatever the file, so the size test, a rotation and the append of one line are atomic
// with respect to each other. It is a plain blocking lock held only for the file operations of
// one line; callable from any thread or task.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string_view>

#include "base/error.h"

namespace vellumo::core {

// Longest line, without its line feed.
inline constexpr std::size_t kDiagnosticLineLimit = 8192;
// A file is rotated before an append would make it larger than this.
inline constexpr std::uintmax_t kDiagnosticRotateBytes = 2 * 1024 * 1024;
// Backups kept: ".1" (newest) to ".3" (oldest).
inline constexpr int kDiagnosticBackups = 3;

// `path` with "." and n appended, e.g. "diagnostics.jsonl.2".
std::filesystem::path numbered_backup_path(const std::filesystem::path& path, int n);

// Appends `line` and a line feed in one write, rotating first when the file would grow past
// kDiagnosticRotateBytes; the file is created when missing. Errors: "invalid diagnostic record"
// for a line longer than kDiagnosticLineLimit or holding a carriage return or line feed (the
// file is not touched); "diagnostic lock poisoned"; or the failed file operation's text.
Result<void> append_diagnostic_line(const std::filesystem::path& path, std::string_view line);

// Under the diagnostic lock, rotates the file at `path` and creates it anew, empty. Errors:
// "diagnostic lock poisoned", or the failed file operation's text.
Result<void> rotate_and_reset_diagnostic_file(const std::filesystem::path& path);

// The rotation alone, without the lock: deletes ".3", renames ".2" to ".3" and ".1" to ".2",
// then the file to ".1". A missing file is a success with nothing done. The first error ends it.
// REQUIRES: the caller holds the diagnostic lock (or no one else can touch these files).
Result<void> rotate_diagnostic_files(const std::filesystem::path& path);

}  // namespace vellumo::core
