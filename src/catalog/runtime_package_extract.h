#pragma once
// Unpacking a downloaded llama.cpp package (a ZIP, or a gzip-compressed tar) in its safe form:
// the package is code from the network, so nothing in it may reach outside the target folder
// or make the unpacked tree point elsewhere.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace vellumo::catalog {

// The most bytes the packages of one install may unpack to, all together.
inline constexpr std::uint64_t kMaxUnpackedRuntimeBytes = std::uint64_t{4} << 30;

// The most entries (files, folders and links) one package may hold. A llama.cpp release package
// holds a few hundred; the bound keeps a package of empty entries from writing without end.
inline constexpr std::size_t kMaxRuntimePackageEntries = 10'000;

// The folder names and file name of an entry named `name`, split at "/" and at "\"; empty and
// "." parts are dropped. Errors: an empty name, an absolute name (starting with "/" or "\"), a
// ":" anywhere (drive letters, alternate streams), a ".." part.
Result<std::vector<std::string>> safe_entry_parts(std::string_view name);

// Unpacks every entry of the archive at `archive` under `target` (which exists), reproducing
// its folders; a file entry replaces a file of the same name. Only regular files and folders
// are written; a file whose entry carries an execute permission is made executable (POSIX); a
// sparse entry is written whole, its holes as zeros that count against `max_bytes`. A
// symbolic link naming a file in its own folder (the library chains of Linux packages) is
// written as a copy of the file at the end of its chain once the package is unpacked; of a
// link and a file or folder of the same name, the later entry stays. Any other link is refused.
// Answers the bytes written, holes and copies included. Nothing is skipped: the first entry
// that is refused ends the unpacking with an error, and what was already written stays for the
// caller to discard.
// Errors: "Cannot open downloaded runtime package: {error}", "Invalid runtime ZIP: {error}",
// "Cannot read runtime ZIP entry: {error}", "Refused runtime package entry {name}: {why}" (a
// name refused by safe_entry_parts, a hard link, a link outside its folder, a link whose
// chain does not end at a file of the package, or any other kind of entry),
// "Runtime package unpacks to more than {n} MiB" (more than `max_bytes` in all),
// "Runtime package holds more than 10000 entries" (kMaxRuntimePackageEntries),
// "Cannot create runtime directory: {error}", "Cannot create runtime file {path}: {error}",
// "Cannot extract runtime file {path}: {error}" (a read or write error, or blocks of a sparse
// entry that overlap). Blocking: the blocking pool only.
Result<std::uint64_t> extract_runtime_package(const std::filesystem::path& archive,
                                              const std::filesystem::path& target,
                                              std::uint64_t max_bytes);

}  // namespace vellumo::catalog
