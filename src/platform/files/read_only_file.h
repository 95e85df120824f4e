#pragma once
// A file opened for reading and held open: its bytes are read through the handle, and a program
// file can be started from the same handle (ProcessSpec::program_file), so what was read is what
// runs. On Windows the file is opened without write or delete sharing, so nobody can write,
// rename or remove it while it is held.
#include <cstddef>
#include <expected>
#include <filesystem>
#include <span>
#include <string>

#include "platform/process/process.h"

namespace vellumo::platform {

class ReadOnlyFile {
 public:
  // Opens `path` for reading, links followed. Error: the operating system's reason.
  static std::expected<ReadOnlyFile, std::string> open(const std::filesystem::path& path);

  ReadOnlyFile(ReadOnlyFile&& other) noexcept;
  ReadOnlyFile& operator=(ReadOnlyFile&& other) noexcept;
  ReadOnlyFile(const ReadOnlyFile&) = delete;
  ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;
  ~ReadOnlyFile();

  // Whether the opened object is a regular file: false for a directory, a device, or (Windows)
  // a link or junction that is still one after opening. Error: the operating system's reason.
  std::expected<bool, std::string> is_regular_file() const;

  // Reads the next bytes into `buffer`: how many were read, 0 at the end of the file. Error: the
  // operating system's reason.
  std::expected<std::size_t, std::string> read(std::span<char> buffer);

  // The open handle, for ProcessSpec::program_file; valid while this object lives.
  NativeHandle handle() const { return handle_; }

 private:
  // No handle: -1 on POSIX, INVALID_HANDLE_VALUE (the same bits) on Windows.
  static constexpr NativeHandle kNoHandle = -1;

  explicit ReadOnlyFile(NativeHandle handle) : handle_(handle) {}
  // Closes the handle (once); kNoHandle afterwards. One implementation per operating system.
  void close();

  NativeHandle handle_;  // kNoHandle once moved from or closed
};

}  // namespace vellumo::platform
