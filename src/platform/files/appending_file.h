#pragma once
// A file that grows at its end one batch at a time and is flushed to disk before it is used: a
// download's partial file.
#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace vellumo::platform {

// Move-only; closed (errors ignored) when destroyed. One thread at a time.
class AppendingFile {
 public:
  // Opens `path` for writing at its end, creating it when missing (mode 0600 on POSIX); with
  // `truncate`, cut to empty first. Error: the operating system's text. Blocking.
  static std::expected<AppendingFile, std::string> open(const std::filesystem::path& path,
                                                        bool truncate);

  AppendingFile(AppendingFile&&) noexcept;
  AppendingFile& operator=(AppendingFile&&) noexcept;
  ~AppendingFile();

  // Writes all of `bytes` at the end and starts their way to the disk (Linux: the writeback of
  // the file's dirty pages), so that sync_and_close() finds little left to do. Error: the
  // operating system's text (a disk that is full included). Blocking.
  std::expected<void, std::string> append(std::string_view bytes);

  // Flushes what was written to the disk and closes the file; afterwards nothing more may be
  // written. Error: the operating system's text. Blocking.
  std::expected<void, std::string> sync_and_close();

 private:
  struct Handle;
  explicit AppendingFile(std::unique_ptr<Handle> handle);

  std::unique_ptr<Handle> handle_;
};

namespace testing {
// Makes every later append() wait `per_append` before it writes, as a disk slower than the
// network would (zero: no wait). For benches and tests; any thread.
void slow_appends_by(std::chrono::microseconds per_append);
}  // namespace testing

// Waits as slow_appends_by() asked; called by each append().
void wait_as_a_slow_disk();

}  // namespace vellumo::platform
