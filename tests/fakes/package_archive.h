#pragma once
// Archives built in memory for tests of the runtime install: ZIP and gzip-compressed tar files
// with chosen entries, links and unsafe names included.
#include <string>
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
};

// The archive's bytes. Aborts the test process when libarchive refuses an entry.
std::string build_archive(ArchiveFormat format, const std::vector<ArchiveEntry>& entries);

}  // namespace vellumo::testing
