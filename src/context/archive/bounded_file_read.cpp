/*
 * Reads a file in blocks of up to 64 KiB until the limit or the end of the file, so memory grows
 * with what was really read and not with the limit.
 */
#include "context/archive/bounded_file_read.h"

#include <algorithm>
#include <fstream>
#include <system_error>

namespace vellumo::context {

std::expected<std::string, FileReadFailure> read_file_at_most(const std::filesystem::path& path,
                                                              std::size_t limit) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::error_code error;
    // The link itself is inspected, so a dangling symbolic link counts as failed, not as
    // not_found.
    const bool missing = std::filesystem::symlink_status(path, error).type() ==
                         std::filesystem::file_type::not_found;
    return std::unexpected(missing ? FileReadFailure::not_found : FileReadFailure::failed);
  }
  std::string bytes;
  constexpr std::size_t block = 64 * 1024;
  while (bytes.size() < limit && in) {
    const std::size_t before = bytes.size();
    // With a limit of 100 KiB the blocks are 64 KiB and then 36 KiB.
    const std::size_t want = std::min(block, limit - before);
    bytes.resize(before + want);
    in.read(bytes.data() + before, static_cast<std::streamsize>(want));
    // The last block is usually short; trimming to gcount drops the unread filler.
    bytes.resize(before + static_cast<std::size_t>(in.gcount()));
  }
  // Reaching the end sets only the eof and fail bits, so bad() singles out real read errors.
  if (in.bad()) {
    return std::unexpected(FileReadFailure::failed);
  }
  return bytes;
}

}  // namespace vellumo::context
