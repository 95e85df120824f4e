#pragma once
// POSIX building blocks shared by the platform implementations: an owned file descriptor,
// complete writes, and error texts from errno.
#include <expected>
#include <string>
#include <string_view>
#include <utility>

namespace vellumo::platform::posix {

// Owns one file descriptor and closes it on destruction. -1 means none.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    reset(other.release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Gives up ownership without closing.
  int release() { return std::exchange(fd_, -1); }
  // Closes the held descriptor (errors ignored) and takes `fd`.
  void reset(int fd = -1);

 private:
  int fd_ = -1;
};

// The operating system's text for the error number `error`.
std::string error_text(int error);

// "<what>: <text of errno>", for error results right after a failed call.
std::string errno_failure(const std::string& what);

// The operating system's reason for the failure of the call that just returned (errno),
// as an error result.
std::unexpected<std::string> errno_reason();

// Writes all of `bytes`, continuing after partial writes and interruptions. The error is the
// operating system's reason.
std::expected<void, std::string> write_all(int fd, std::string_view bytes);

// Closes `fd` (which is then empty), reporting a failure, which for a file can mean lost
// data. The error is the operating system's reason.
std::expected<void, std::string> close_checked(UniqueFd& fd);

}  // namespace vellumo::platform::posix
