#include "platform/files/durable_file.h"

#include <windows.h>

#include <atomic>
#include <climits>
#include <string_view>
#include <system_error>

#include "platform/files/durable_write_fault.h"
#include "platform/system_error_win32.h"
#include "platform/unique_handle_win32.h"
#include "platform/wide_text_win32.h"

namespace vellumo::platform {

namespace {

using testing::DurableWriteStep;

std::string failure(std::string_view what, const std::filesystem::path& path) {
  return win32::last_error_text(std::string(what) + " " + win32::path_to_utf8(path));
}

std::string injected(std::string_view what, const std::filesystem::path& path) {
  return std::string(what) + " " + win32::path_to_utf8(path) + ": injected test failure";
}

// Writes all of `bytes`, looping over the partial writes WriteFile may make.
bool write_all(HANDLE file, std::string_view bytes) {
  while (!bytes.empty()) {
    const DWORD chunk = bytes.size() > INT_MAX ? INT_MAX : static_cast<DWORD>(bytes.size());
    DWORD written = 0;
    if (!WriteFile(file, bytes.data(), chunk, &written, nullptr) || written == 0) {
      return false;
    }
    bytes.remove_prefix(written);
  }
  return true;
}

// A temporary file next to `target`, created exclusively; its path and open handle.
struct TempFile {
  std::filesystem::path path;
  win32::UniqueHandle handle;
};

constexpr std::wstring_view temp_marker = L".tmp-";

// Whether `name` has the form create_temp_beside gives: "<name>.tmp-<process id>-<counter>".
bool is_temp_name(std::wstring_view name) {
  const auto marker = name.rfind(temp_marker);
  if (marker == std::wstring_view::npos || marker == 0) {
    return false;
  }
  const auto numbers = name.substr(marker + temp_marker.size());
  const auto dash = numbers.find(L'-');
  const auto digits_only = [](std::wstring_view text) {
    return !text.empty() && text.find_first_not_of(L"0123456789") == std::wstring_view::npos;
  };
  return dash != std::wstring_view::npos && digits_only(numbers.substr(0, dash)) &&
         digits_only(numbers.substr(dash + 1));
}

std::expected<TempFile, std::string> create_temp_beside(const std::filesystem::path& target) {
  static std::atomic<unsigned> counter{0};
  const std::wstring prefix = target.filename().native() + std::wstring(temp_marker) +
                              std::to_wstring(GetCurrentProcessId()) + L"-";
  for (int attempt = 0;; ++attempt) {
    TempFile temp;
    temp.path = target.parent_path() / (prefix + std::to_wstring(counter.fetch_add(1)));
    if (durable_write_fault_at(DurableWriteStep::create_temp)) {
      return std::unexpected(injected("Cannot create", temp.path));
    }
    temp.handle.reset(CreateFileW(temp.path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
    if (temp.handle) {
      return temp;
    }
    // A leftover of another run may hold the name; any other reason is final.
    if (GetLastError() != ERROR_FILE_EXISTS || attempt == 100) {
      return std::unexpected(failure("Cannot create", temp.path));
    }
  }
}

// The staging file of the caller's name beside `target`, created new and shared for reading,
// writing and deletion, so that it can be moved onto the target while still open.
std::expected<TempFile, std::string> create_named_temp(const std::filesystem::path& target,
                                                       const std::filesystem::path& name) {
  TempFile temp;
  temp.path = target.parent_path() / name;
  if (durable_write_fault_at(DurableWriteStep::create_temp)) {
    return std::unexpected(injected("Cannot create", temp.path));
  }
  temp.handle.reset(CreateFileW(temp.path.c_str(), GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!temp.handle) {
    return std::unexpected(failure("Cannot create", temp.path));
  }
  return temp;
}

// MoveFileExW fails while another process has the target open without delete sharing (a
// reader, a virus scanner); such holds are short, so a few retries ride them out.
bool replace_with_retries(const std::filesystem::path& from, const std::filesystem::path& to) {
  constexpr int attempts = 10;
  constexpr DWORD pause_ms = 50;
  for (int attempt = 1;; ++attempt) {
    if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      return true;
    }
    const DWORD error = GetLastError();
    if ((error != ERROR_SHARING_VIOLATION && error != ERROR_ACCESS_DENIED) || attempt == attempts) {
      return false;
    }
    Sleep(pause_ms);
  }
}

// Fills, flushes and closes the temporary file, then moves it over the target.
std::expected<void, std::string> commit(TempFile& temp, const std::filesystem::path& target,
                                        std::string_view bytes) {
  if (durable_write_fault_at(DurableWriteStep::write)) {
    return std::unexpected(injected("Cannot write", temp.path));
  }
  if (!write_all(temp.handle.get(), bytes)) {
    return std::unexpected(failure("Cannot write", temp.path));
  }
  if (durable_write_fault_at(DurableWriteStep::flush)) {
    return std::unexpected(injected("Cannot flush", temp.path));
  }
  if (!FlushFileBuffers(temp.handle.get())) {
    return std::unexpected(failure("Cannot flush", temp.path));
  }
  temp.handle.reset();
  if (durable_write_fault_at(DurableWriteStep::rename)) {
    return std::unexpected(injected("Cannot replace", target));
  }
  if (!replace_with_retries(temp.path, target)) {
    return std::unexpected(failure("Cannot replace", target));
  }
  return {};
}

// Serialises appenders of one file across handles, threads and processes. A FILE_APPEND_DATA
// write is one atomic append on NTFS, but not on every file system (network shares, wine), so
// appenders also hold an exclusive lock on one byte far beyond any real data while they write:
// readers and the data itself are never locked. Where locks are not supported the append goes
// ahead unlocked.
class AppendLock {
 public:
  explicit AppendLock(HANDLE file) : file_(file) {
    sentinel_.OffsetHigh = 0x40000000;  // byte 2^62
    locked_ = LockFileEx(file_, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &sentinel_);
  }
  AppendLock(const AppendLock&) = delete;
  AppendLock& operator=(const AppendLock&) = delete;
  ~AppendLock() {
    if (locked_) {
      UnlockFileEx(file_, 0, 1, 0, &sentinel_);
    }
  }

 private:
  HANDLE file_;
  OVERLAPPED sentinel_{};
  bool locked_ = false;
};

// Commits `temp` onto `target`, or removes it on any failure.
std::expected<void, std::string> commit_or_remove(std::expected<TempFile, std::string> temp,
                                                  const std::filesystem::path& target,
                                                  std::string_view bytes) {
  if (!temp) {
    return std::unexpected(temp.error());
  }
  auto committed = commit(*temp, target, bytes);
  if (!committed) {
    temp->handle.reset();
    DeleteFileW(temp->path.c_str());
  }
  return committed;
}

}  // namespace

std::expected<void, std::string> write_file_durably(const std::filesystem::path& target,
                                                    std::string_view bytes) {
  return commit_or_remove(create_temp_beside(target), target, bytes);
}

std::expected<void, std::string> write_file_durably(const std::filesystem::path& target,
                                                    std::string_view bytes,
                                                    const std::filesystem::path& staging_name) {
  return commit_or_remove(create_named_temp(target, staging_name), target, bytes);
}

std::expected<void, std::string> replace_file_durably(const std::filesystem::path& source,
                                                      const std::filesystem::path& target) {
  if (!replace_with_retries(source, target)) {
    return std::unexpected(win32::error_text(GetLastError()));
  }
  return {};
}

void remove_durable_write_leftovers(const std::filesystem::path& folder) {
  std::error_code error;
  for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end;
       it.increment(error)) {
    const auto status = it->symlink_status(error);
    if (!error && std::filesystem::is_regular_file(status) &&
        is_temp_name(it->path().filename().native())) {
      DeleteFileW(it->path().c_str());
    }
  }
}

std::expected<void, std::string> append_line(const std::filesystem::path& target,
                                             std::string_view line) {
  // Without FILE_WRITE_DATA every write goes to the end; FILE_READ_DATA lets the handle lock.
  win32::UniqueHandle file(CreateFileW(target.c_str(), FILE_APPEND_DATA | FILE_READ_DATA,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                       nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) {
    return std::unexpected(failure("Cannot open", target));
  }
  std::string record;
  record.reserve(line.size() + 1);
  record.append(line).push_back('\n');
  if (record.size() > MAXDWORD) {
    return std::unexpected("Cannot append to " + win32::path_to_utf8(target) + ": line too long");
  }
  const AppendLock lock(file.get());
  DWORD written = 0;
  if (!WriteFile(file.get(), record.data(), static_cast<DWORD>(record.size()), &written, nullptr)) {
    return std::unexpected(failure("Cannot append to", target));
  }
  if (written != record.size()) {
    return std::unexpected("Cannot append to " + win32::path_to_utf8(target) + ": short write");
  }
  return {};
}

}  // namespace vellumo::platform
