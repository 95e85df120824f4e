/*
 * Appends lines to a log file and shifts full files through numbered backups. Both public writers
 * run their whole sequence as one step under a single process-wide lock, while the rotation itself
 * takes no lock and relies on its caller. File system calls report through error codes, which
 * become texts naming the operation and the path, and the first failure ends the sequence.
 */
#include "core/diagnostic_file.h"

#include <system_error>
#include <variant>

#include "base/guarded.h"
#include "platform/files/durable_file.h"

namespace vellumo::core {

namespace fs = std::filesystem;

namespace {

// The lock guards no data, hence the empty monostate; it only keeps the file operations of
// different threads apart.
Guarded<std::monostate>& diagnostic_lock() {
  static Guarded<std::monostate> lock("diagnostic lock poisoned");
  return lock;
}

// Runs `step` under the diagnostic lock.
template <class Step>
Result<void> under_diagnostic_lock(Step&& step) {
  // Two results are nested here: the outer one fails when the lock cannot be used, the inner one
  // is the step's own outcome.
  auto outcome = diagnostic_lock().with([&](std::monostate&) -> Result<void> { return step(); });
  if (!outcome) {
    return fail(outcome.error());
  }
  return *outcome;
}

std::string file_error(const char* verb, const fs::path& what, const std::error_code& error) {
  return std::string("Cannot ") + verb + " " + what.string() + ": " + error.message();
}

Result<bool> file_exists(const fs::path& path) {
  std::error_code error;
  const bool exists = fs::exists(path, error);
  if (error) {
    return fail(file_error("inspect", path, error));
  }
  return exists;
}

// The file's size; 0 when it does not exist.
Result<std::uintmax_t> current_size(const fs::path& path) {
  std::error_code error;
  const auto size = fs::file_size(path, error);
  // A missing file must count as empty, not as a failure, or the first append could never create
  // it.
  if (error == std::errc::no_such_file_or_directory) {
    return 0;
  }
  if (error) {
    return fail(file_error("inspect", path, error));
  }
  return size;
}

// A file that does not exist is no error to fs::remove, so a rotation works before the oldest
// backup exists.
Result<void> remove_file(const fs::path& path) {
  std::error_code error;
  fs::remove(path, error);
  if (error) {
    return fail(file_error("remove", path, error));
  }
  return {};
}

// Renames `from` to `to` when `from` exists.
Result<void> shift_if_present(const fs::path& from, const fs::path& to) {
  auto exists = file_exists(from);
  if (!exists) {
    return fail(exists.error());
  }
  if (!*exists) {
    return {};
  }
  std::error_code error;
  fs::rename(from, to, error);
  if (error) {
    return fail(file_error("rename", from, error));
  }
  return {};
}

bool valid_line(std::string_view line) {
  return line.size() <= kDiagnosticLineLimit &&
         line.find_first_of("\r\n") == std::string_view::npos;
}

}  // namespace

fs::path numbered_backup_path(const fs::path& path, int n) {
  fs::path backup = path;
  backup += "." + std::to_string(n);
  return backup;
}

Result<void> rotate_diagnostic_files(const fs::path& path) {
  auto exists = file_exists(path);
  if (!exists) {
    return fail(exists.error());
  }
  // Without a current file nothing moves, so repeated calls do not push the existing backups out.
  if (!*exists) {
    return {};
  }
  // Works from the oldest backup down, so each rename finds its target name already free: ".3" is
  // deleted, ".2" becomes ".3", ".1" becomes ".2", and last the file becomes ".1". A failed step
  // stops the rest, which keeps a newer file from replacing one that could not be moved.
  auto done = remove_file(numbered_backup_path(path, kDiagnosticBackups));
  for (int n = kDiagnosticBackups - 1; done && n >= 1; --n) {
    done = shift_if_present(numbered_backup_path(path, n), numbered_backup_path(path, n + 1));
  }
  if (done) {
    done = shift_if_present(path, numbered_backup_path(path, 1));
  }
  return done;
}

Result<void> append_diagnostic_line(const fs::path& path, std::string_view line) {
  if (!valid_line(line)) {
    return fail("invalid diagnostic record");
  }
  return under_diagnostic_lock([&]() -> Result<void> {
    auto size = current_size(path);
    if (!size) {
      return fail(size.error());
    }
    // The 1 is the line feed. With 2097100 bytes in the file, a line of 51 bytes fills it to
    // exactly 2097152 and is still appended; one of 52 bytes rotates first.
    if (*size + line.size() + 1 > kDiagnosticRotateBytes) {
      if (auto rotated = rotate_diagnostic_files(path); !rotated) {
        return rotated;
      }
    }
    return platform::append_line(path, line);
  });
}

Result<void> rotate_and_reset_diagnostic_file(const fs::path& path) {
  return under_diagnostic_lock([&]() -> Result<void> {
    if (auto rotated = rotate_diagnostic_files(path); !rotated) {
      return rotated;
    }
    // Runs only after a successful rotation, since writing empty content earlier would wipe
    // records not yet moved to a backup.
    return platform::write_file_durably(path, {});
  });
}

}  // namespace vellumo::core
