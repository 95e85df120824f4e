/*
 * Builds the new content beside the target and swaps it in with rename(), so whoever opens the
 * target gets the old content or the new, never a mix. The two write_file_durably() overloads
 * differ only in the staging path they choose; write_through() then creates, fills and renames
 * that file and syncs the folder last. The leftover sweep knows its files by the exact shape
 * temp_path_for() gives them, so the two must change together. append_line() stands apart and
 * writes in place.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <random>
#include <string_view>
#include <system_error>

#include "platform/files/durable_file.h"
#include "platform/files/durable_write_fault.h"
#include "platform/process/fd_posix.h"

namespace vellumo::platform {

namespace {

using posix::UniqueFd;
using testing::DurableWriteStep;
namespace fs = std::filesystem;

// `result`, with "<what>: " before its error.
std::expected<void, std::string> in_context(std::expected<void, std::string> result,
                                            const std::string& what) {
  if (!result) {
    return std::unexpected(what + ": " + result.error());
  }
  return {};
}

// Runs one step of a durable write, or fails it as a test asked. The error is
// "<what>: <reason>".
template <class Action>
std::expected<void, std::string> run_step(DurableWriteStep step, const std::string& what,
                                          Action&& action) {
  // Asked before the action, so an injected failure leaves the real system call undone.
  if (durable_write_fault_at(step)) {
    return std::unexpected(what + ": injected test failure");
  }
  return in_context(action(), what);
}

// Succeeds when a system call returned 0, else carries errno's reason.
std::expected<void, std::string> checked(int rc) {
  if (rc != 0) {
    return posix::errno_reason();
  }
  return {};
}

fs::path folder_of(const fs::path& target) {
  // "a/b.txt" gives "a"; a bare "b.txt" has no parent, and an empty path could not be opened by
  // sync_folder().
  return target.has_parent_path() ? target.parent_path() : fs::path(".");
}

constexpr std::size_t temp_hex_digits = 16;
constexpr std::string_view temp_suffix = ".tmp";

// "<name>.<16 random hex digits>.tmp" beside the target.
fs::path temp_path_for(const fs::path& target) {
  std::random_device random;
  // Two 32-bit draws fill 64 bits, which are 16 hex digits. The format pads with zeros (0x1f
  // becomes "000000000000001f"), so the length is_temp_name() counts on is fixed.
  const auto value = (static_cast<unsigned long long>(random()) << 32) | random();
  char hex[temp_hex_digits + 1];
  std::snprintf(hex, sizeof hex, "%016llx", value);
  return folder_of(target) / (target.filename().string() + "." + hex + std::string(temp_suffix));
}

// Whether `name` has the form temp_path_for gives: "<name>.<16 lowercase hex digits>.tmp".
bool is_temp_name(std::string_view name) {
  // 1 + 16 + 4 = 21 characters. "a.0123456789abcdef.tmp" has 22, so its dot is at index 1 and its
  // digits start at 2; a name of 21 or fewer has nothing before the dot and is refused.
  constexpr std::size_t tail = 1 + temp_hex_digits + temp_suffix.size();
  if (name.size() <= tail || !name.ends_with(temp_suffix) || name[name.size() - tail] != '.') {
    return false;
  }
  const auto hex = name.substr(name.size() - tail + 1, temp_hex_digits);
  return hex.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

std::expected<UniqueFd, std::string> create_temp(const fs::path& temp) {
  UniqueFd fd;
  auto created = run_step(DurableWriteStep::create_temp, "Cannot create " + temp.string(), [&] {
    // O_EXCL fails on a name that already exists, so another writer's file is never opened or cut.
    fd.reset(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    return checked(fd.valid() ? 0 : -1);
  });
  if (!created) {
    return std::unexpected(created.error());
  }
  return fd;
}

// Writes, flushes and closes the temporary file, then renames it over the target.
std::expected<void, std::string> fill_and_replace(UniqueFd& fd, const fs::path& temp,
                                                  const fs::path& target, std::string_view bytes) {
  auto done = run_step(DurableWriteStep::write, "Cannot write " + temp.string(),
                       [&] { return posix::write_all(fd.get(), bytes); });
  if (done) {
    // The data must reach the disk before the rename; otherwise a crash could leave the target's
    // name on a file whose content was never stored.
    done = run_step(DurableWriteStep::flush, "Cannot flush " + temp.string(),
                    [&] { return checked(::fsync(fd.get())); });
  }
  if (done) {
    // Closing can still report a failed write, so it is checked while the old target is in place.
    done = in_context(posix::close_checked(fd), "Cannot write " + temp.string());
  }
  if (done) {
    done = run_step(DurableWriteStep::rename, "Cannot replace " + target.string(),
                    [&] { return checked(::rename(temp.c_str(), target.c_str())); });
  }
  return done;
}

// Flushes the folder entry of a rename to disk.
std::expected<void, std::string> sync_folder(const fs::path& folder) {
  // The new name is part of the folder's own data, which the file's fsync need not cover.
  UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid() || ::fsync(fd.get()) != 0) {
    return std::unexpected(posix::errno_failure("Cannot flush folder " + folder.string()));
  }
  return {};
}

// The durable write through the staging file `temp` beside `target`.
std::expected<void, std::string> write_through(const fs::path& temp, const fs::path& target,
                                               std::string_view bytes) {
  auto fd = create_temp(temp);
  if (!fd) {
    // Nothing is unlinked here: a file under that name may belong to someone else.
    return std::unexpected(fd.error());
  }
  if (auto replaced = fill_and_replace(*fd, temp, target, bytes); !replaced) {
    fd->reset();
    ::unlink(temp.c_str());
    return replaced;
  }
  return sync_folder(folder_of(target));
}

}  // namespace

std::expected<void, std::string> write_file_durably(const fs::path& target,
                                                    std::string_view bytes) {
  return write_through(temp_path_for(target), target, bytes);
}

std::expected<void, std::string> write_file_durably(const fs::path& target, std::string_view bytes,
                                                    const fs::path& staging_name) {
  // `staging_name` must be a bare file name: joining an absolute path would drop the target's
  // folder, and rename() cannot cross file systems.
  return write_through(folder_of(target) / staging_name, target, bytes);
}

std::expected<void, std::string> replace_file_durably(const fs::path& source,
                                                      const fs::path& target) {
  if (::rename(source.c_str(), target.c_str()) != 0) {
    return posix::errno_reason();
  }
  return sync_folder(folder_of(target));
}

void remove_durable_write_leftovers(const fs::path& folder) {
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    // Judges a link as a link, so one with a matching name stays. A status error skips just this
    // entry, as a successful increment() clears `error`; a failed one ends the sweep.
    const auto status = it->symlink_status(error);
    if (!error && fs::is_regular_file(status) && is_temp_name(it->path().filename().string())) {
      ::unlink(it->path().c_str());
    }
  }
}

std::expected<void, std::string> append_line(const fs::path& target, std::string_view line) {
  UniqueFd fd(::open(target.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600));
  if (!fd.valid()) {
    return std::unexpected(posix::errno_failure("Cannot open " + target.string()));
  }
  std::string record;
  record.reserve(line.size() + 1);
  // The line feed joins the record first, since with a second write another appender's line could
  // land in between.
  record.append(line).push_back('\n');
  ssize_t written = 0;
  do {
    // EINTR means that no byte was written, so the repeat cannot double the line.
    written = ::write(fd.get(), record.data(), record.size());
  } while (written < 0 && errno == EINTR);
  if (written < 0) {
    return std::unexpected(posix::errno_failure("Cannot append to " + target.string()));
  }
  // The rest is not written after a short write: it would be a separate append and could land
  // behind another appender's line.
  if (static_cast<std::size_t>(written) != record.size()) {
    return std::unexpected("Cannot append to " + target.string() +
                           ": only part of the line was written");
  }
  return in_context(posix::close_checked(fd), "Cannot append to " + target.string());
}

}  // namespace vellumo::platform
