#pragma once
// The symbolic links of a runtime package that are unpacked as copies of the file they name:
// Linux packages ship their libraries as chains such as libllama.so -> libllama.so.0 ->
// libllama.so.0.0.1, which the engine loads by the short names. The links are noted while the
// package unpacks and resolved once it is unpacked, each chain followed once, so a package of
// n links costs n steps and not n * n.
//
// Thread model: one thread at a time (the unpacking's).
#include <cstddef>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "base/error.h"

namespace vellumo::catalog {

// One copy to make: the file at the end of a link's chain, and the link's own place.
struct LinkCopy {
  std::filesystem::path source;
  std::filesystem::path destination;
};

class PackageLinks {
 public:
  // Notes the link entry `name`, unpacked at `path`, naming `target` in its own folder (a bare
  // file name). It replaces a link noted earlier at the same path.
  void add(std::string name, std::filesystem::path path, std::string target);

  // A file or folder entry unpacked at `path` replaces the link noted there, if any: the last
  // entry of a name is the one that stays.
  void replace(const std::filesystem::path& path);

  // The copies that make every noted link a file, in entry order: each link's chain is followed
  // through the other links to the regular file unpacked at its end (a link holds what its
  // target finally holds). Touches only file status. Error: "Refused runtime package entry
  // {name}: a link to {target}, which the package does not hold as a file" for the first link,
  // in entry order, whose chain ends at nothing, at a folder, or loops.
  Result<std::vector<LinkCopy>> resolve() const;

 private:
  struct Link {
    std::string name;  // the entry's name, for errors
    std::filesystem::path path;
    std::string target;
    bool replaced = false;  // a later entry of the same name took its place
  };

  struct Resolution {
    std::vector<std::filesystem::path> sources;  // per link: the file it copies, once found
    std::vector<std::size_t> seen_by;            // per link: the chain that last passed it
  };

  Result<std::filesystem::path> follow(std::size_t first, std::vector<std::size_t>& chain,
                                       Resolution& state) const;

  std::vector<Link> links_;                               // in entry order
  std::map<std::filesystem::path, std::size_t> by_path_;  // the links not replaced
};

}  // namespace vellumo::catalog
