#pragma once
// Writing a file that must not exist yet: created exclusively, written whole, flushed to disk.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace vellumo::platform {

// The step of create_new_file that failed.
enum class NewFileStep { create, write, sync };

struct NewFileError {
  NewFileStep step;
  bool already_exists = false;  // create only: something already has that name
  std::string reason;           // the operating system's text
};

// Creates `path` as a new file (failing when anything has that name; mode 0600 on POSIX),
// writes all of `bytes` and flushes it to disk. A file created but not written or flushed in
// full is left in place for the caller to judge. Blocking; any thread.
std::expected<void, NewFileError> create_new_file(const std::filesystem::path& path,
                                                  std::string_view bytes);

}  // namespace vellumo::platform
