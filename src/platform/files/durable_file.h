#pragma once
// Durable file writes: a crash or a failed write never leaves a half-written file behind.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace vellumo::platform {

// Replaces `target` with `bytes`: a new temporary file is created exclusively in the same
// folder (mode 0600 on POSIX), written in full, flushed to disk and renamed over the target;
// then the folder itself is flushed (POSIX). On Windows the rename is MoveFileExW with
// replace and write-through, retried briefly while another process shares the file.
// On any failure the temporary file is removed and the old target is left untouched.
// Error texts carry the operating system's message, for the caller to wrap.
std::expected<void, std::string> write_file_durably(const std::filesystem::path& target,
                                                    std::string_view bytes);

// The same through a staging file of the caller's name (`staging_name`, a file name in the
// target's folder), for stores whose leftovers are known by their name. The staging file is
// created new (an existing file of that name fails the write), opened with read, write and
// delete sharing on Windows, and removed on any failure.
std::expected<void, std::string> write_file_durably(const std::filesystem::path& target,
                                                    std::string_view bytes,
                                                    const std::filesystem::path& staging_name);

// Moves the finished file `source` over `target` in one replace and flushes the folder entry to
// disk (POSIX: rename, then fsync of the target's folder; Windows: MoveFileExW with replace and
// write-through, retried briefly while another process shares the target), so that after a
// crash `target` holds its old content or all of `source`, never a part. The caller has flushed
// `source` itself. Error: the operating system's text. Blocking; any thread.
std::expected<void, std::string> replace_file_durably(const std::filesystem::path& source,
                                                      const std::filesystem::path& target);

// Removes from `folder` (not its subfolders) the temporary files that write_file_durably
// calls left behind when their process died mid-write, so a crash costs no space for ever.
// Best effort: a leftover that cannot be removed stays for the next sweep. Files of other names
// are never touched. REQUIRES: no write_file_durably into `folder` runs meanwhile (the caller's
// lock serialises its writes there). Blocking; any thread.
void remove_durable_write_leftovers(const std::filesystem::path& folder);

// Appends `line` followed by one line feed in a single write, creating the file (0600 on
// POSIX) when missing, so concurrent appenders never interleave inside a line.
std::expected<void, std::string> append_line(const std::filesystem::path& target,
                                             std::string_view line);

namespace testing {
// The steps of write_file_durably that a test can make fail.
enum class DurableWriteStep { create_temp, write, flush, rename };
// Makes a write_file_durably fail at `step` (once): the next one, or the one after `passes`
// writes went through that step. Not thread-safe: tests only.
void fail_next_durable_write_at(DurableWriteStep step, int passes = 0);
}  // namespace testing

}  // namespace vellumo::platform
