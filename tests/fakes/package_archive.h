#pragma once
// Archives built in memory for tests of the runtime install: ZIP and gzip-compressed tar files
// with chosen entries, links, sparse files and unsafe names included.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace vellumo::testing {

enum class ArchiveFormat { zip, tar_gz };

struct ArchiveEntry {
  enum class Kind { file, folder, symlink, hardlink };
  std::string name;         // stored exactly as given ("../x" and "/abs" included)
  std::string content;      // a file's bytes
  Kind kind = Kind::file;
  unsigned mode = 0644;     // permission bits
  std::string link_target;  // for links
  // A sparse file's data blocks (offset, length) in `content`, which holds the whole file; the
  // rest is holes, which a tar stores as its sparse map only (a ZIP has no sparse files).
  std::vector<std::pair<std::int64_t, std::int64_t>> sparse_blocks;
};

// The archive's bytes. Aborts the test process when libarchive refuses an entry.
std::string build_archive(ArchiveFormat format, const std::vector<ArchiveEntry>& entries);

}  // namespace vellumo::testing
