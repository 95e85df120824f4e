#include "catalog/runtime_package_links.h"

#include <system_error>
#include <utility>

#include "core/settings/path_text.h"

namespace vellumo::catalog {

namespace fs = std::filesystem;

void PackageLinks::add(std::string name, fs::path path, std::string target) {
  replace(path);
  by_path_.emplace(path, links_.size());
  links_.push_back({std::move(name), std::move(path), std::move(target)});
}

void PackageLinks::replace(const fs::path& path) {
  if (const auto found = by_path_.find(path); found != by_path_.end()) {
    links_[found->second].replaced = true;
    by_path_.erase(found);
  }
}

// The file at the end of link `first`'s chain. `sources` holds the file already found for each
// link (empty: not yet); `seen_by[i]` is the first link of the chain that passed link i. The
// links passed are collected in `chain` and take the same file, so each link is passed once.
Result<fs::path> PackageLinks::follow(std::size_t first, std::vector<std::size_t>& chain,
                                      Resolution& state) const {
  chain.clear();
  std::size_t at = first;
  for (;;) {
    if (!state.sources[at].empty()) {
      return state.sources[at];
    }
    if (state.seen_by[at] == first) {
      break;
    }
    state.seen_by[at] = first;
    chain.push_back(at);
    const fs::path next = links_[at].path.parent_path() / core::path_from_utf8(links_[at].target);
    if (const auto link = by_path_.find(next); link != by_path_.end()) {
      at = link->second;
      continue;
    }
    std::error_code error;
    if (fs::is_regular_file(next, error)) {
      return next;
    }
    break;
  }
  return fail("Refused runtime package entry " + links_[first].name + ": a link to " +
              links_[first].target + ", which the package does not hold as a file");
}

Result<std::vector<LinkCopy>> PackageLinks::resolve() const {
  Resolution state{.sources = std::vector<fs::path>(links_.size()),
                   .seen_by = std::vector<std::size_t>(links_.size(), links_.size())};
  std::vector<std::size_t> chain;
  std::vector<LinkCopy> copies;
  for (std::size_t i = 0; i < links_.size(); ++i) {
    if (links_[i].replaced) {
      continue;
    }
    auto source = follow(i, chain, state);
    if (!source) {
      return fail(source.error());
    }
    for (const std::size_t passed : chain) {
      state.sources[passed] = *source;
    }
    copies.push_back({std::move(*source), links_[i].path});
  }
  return copies;
}

}  // namespace vellumo::catalog
