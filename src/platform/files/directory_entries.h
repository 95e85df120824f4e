#pragma once
// One folder's entries as its listing gives them, without following links, for scans that
// must stay within a budget of entries and never walk into a link.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>

namespace vellumo::platform {

// What an entry is, read from the listing itself (a link is never followed).
enum class EntryKind {
  file,       // a regular file
  directory,  // a folder that is no link
  link,       // POSIX: a symbolic link; Windows: a reparse point whose tag has the
              // name-surrogate bit (bit 29) set, i.e. a symbolic link or a junction
  other,      // anything else (a device, a socket, a pipe)
};

struct DirectoryEntry {
  std::filesystem::path path;  // the folder joined with the entry's name
  EntryKind kind = EntryKind::other;
  std::uint64_t size = 0;  // a file's length from the listing; 0 for the other kinds
};

// Whether the listing goes on after an entry.
enum class ListingStep { next, stop };

// Hands the entries of `folder` to `visit` one by one in the order the system lists them
// ("." and ".." left out) until `visit` answers stop or the listing ends. An entry whose kind
// or size cannot be read is left out. Error: "Cannot list <folder>: <reason>" when the folder
// cannot be opened or its listing breaks off. Blocking file reads; any thread.
std::expected<void, std::string> for_each_directory_entry(
    const std::filesystem::path& folder,
    const std::function<ListingStep(const DirectoryEntry& entry)>& visit);

}  // namespace vellumo::platform
