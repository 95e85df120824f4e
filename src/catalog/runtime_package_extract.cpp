#include "catalog/runtime_package_extract.h"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <memory>
#include <optional>
#include <system_error>
#include <vector>

#include "core/path_text.h"

namespace vellumo::catalog {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kReadBlock = 64 * 1024;

struct ArchiveFree {
  void operator()(archive* reader) const { archive_read_free(reader); }
};
using ArchiveReader = std::unique_ptr<archive, ArchiveFree>;

std::string archive_error(archive* reader) {
  const char* text = archive_error_string(reader);
  return text != nullptr ? text : "unknown archive error";
}

// The archive reader's file opener for the platform's path characters (one of the two is used).
[[maybe_unused]] int open_file(archive* reader, const char* name) {
  return archive_read_open_filename(reader, name, kReadBlock);
}
[[maybe_unused]] int open_file(archive* reader, const wchar_t* name) {
  return archive_read_open_filename_w(reader, name, kReadBlock);
}

Result<ArchiveReader> open_package(const fs::path& path) {
  ArchiveReader reader(archive_read_new());
  if (!reader) {
    return fail("Cannot open downloaded runtime package: out of memory");
  }
  archive_read_support_format_zip(reader.get());
  archive_read_support_format_tar(reader.get());
  archive_read_support_filter_gzip(reader.get());
  if (open_file(reader.get(), path.c_str()) == ARCHIVE_OK) {
    return reader;
  }
  std::error_code error;
  if (!fs::is_regular_file(path, error)) {
    return fail("Cannot open downloaded runtime package: " +
                (error ? error.message() : std::string("not a file")));
  }
  return fail("Invalid runtime ZIP: " + archive_error(reader.get()));
}

std::string entry_name(archive_entry* entry) {
  const char* name = archive_entry_pathname_utf8(entry);
  if (name == nullptr) {
    name = archive_entry_pathname(entry);
  }
  return name != nullptr ? name : "";
}

// A symbolic link of the package that is unpacked as a copy of the file it names: Linux
// packages ship their libraries as chains such as libllama.so -> libllama.so.0 ->
// libllama.so.0.0.1, which the engine loads by the short names.
struct SiblingLink {
  std::string name;     // the entry's name, for errors
  fs::path path;        // where the copy goes
  std::string target;   // the file it names, in the same folder
};

// The target of a symbolic link entry when it names a file in the link's own folder (no
// folder part, no "..", no ":"); none for any other entry.
std::optional<std::string> sibling_link_target(archive_entry* entry) {
  if (archive_entry_filetype(entry) != AE_IFLNK || archive_entry_hardlink(entry) != nullptr) {
    return std::nullopt;
  }
  const char* target = archive_entry_symlink_utf8(entry);
  if (target == nullptr) {
    target = archive_entry_symlink(entry);
  }
  const std::string_view name = target != nullptr ? target : "";
  if (name.empty() || name == "." || name == ".." ||
      name.find_first_of("/\\:") != std::string_view::npos) {
    return std::nullopt;
  }
  return std::string(name);
}

// Why an entry of this kind is not unpacked; empty for a regular file, a folder or a link to
// a file beside it.
std::string_view refused_kind(archive_entry* entry) {
  if (sibling_link_target(entry)) {
    return "";
  }
  if (archive_entry_hardlink(entry) != nullptr || archive_entry_filetype(entry) == AE_IFLNK) {
    return "links are not unpacked";
  }
  const auto type = archive_entry_filetype(entry);
  return type == AE_IFREG || type == AE_IFDIR ? "" : "only files and folders are unpacked";
}

fs::path target_of(const fs::path& root, const std::vector<std::string>& parts) {
  fs::path target = root;
  for (const std::string& part : parts) {
    target /= core::path_from_utf8(part);
  }
  return target;
}

Result<void> create_folder(const fs::path& folder) {
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) {
    return fail("Cannot create runtime directory: " + error.message());
  }
  return {};
}

std::string bound_error(std::uint64_t max_bytes) {
  return "Runtime package unpacks to more than " + std::to_string(max_bytes >> 20) + " MiB";
}

// Copies the current entry's bytes into `path`, counting them against `left`.
Result<void> copy_file_entry(archive* reader, const fs::path& path, std::uint64_t& left,
                                      std::uint64_t max_bytes) {
  const std::string shown = core::path_to_utf8_lossy(path);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) {
    return fail("Cannot create runtime file " + shown + ": " +
                std::error_code(errno, std::generic_category()).message());
  }
  const void* block = nullptr;
  std::size_t size = 0;
  la_int64_t offset = 0;
  for (;;) {
    const int status = archive_read_data_block(reader, &block, &size, &offset);
    if (status == ARCHIVE_EOF) {
      break;
    }
    if (status < ARCHIVE_WARN) {
      return fail("Cannot extract runtime file " + shown + ": " + archive_error(reader));
    }
    if (size > left) {
      return fail(bound_error(max_bytes));
    }
    left -= size;
    out.write(static_cast<const char*>(block), static_cast<std::streamsize>(size));
    if (!out) {
      return fail("Cannot extract runtime file " + shown + ": write failed");
    }
  }
  out.close();
  if (!out) {
    return fail("Cannot extract runtime file " + shown + ": write failed");
  }
  return {};
}

// Gives the file execute permission where its entry had one; a file system without POSIX
// permissions ignores it.
void keep_execute_permission(archive_entry* entry, const fs::path& path) {
  if ((archive_entry_perm(entry) & 0111) != 0) {
    std::error_code ignored;
    fs::permissions(path, fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                    fs::perm_options::add, ignored);
  }
}

// Copies each link's file to the link's own name once that file is unpacked (a link may name
// another link), counting the copies against `left`. Error: a link whose chain does not end
// at a file of the package (missing, a folder, or a loop).
Result<void> copy_sibling_links(std::vector<SiblingLink> links, std::uint64_t& left,
                                std::uint64_t max_bytes) {
  while (!links.empty()) {
    const auto ready = std::find_if(links.begin(), links.end(), [](const SiblingLink& link) {
      std::error_code error;
      return fs::is_regular_file(link.path.parent_path() / core::path_from_utf8(link.target),
                                 error);
    });
    if (ready == links.end()) {
      return fail("Refused runtime package entry " + links.front().name + ": a link to " +
                  links.front().target + ", which the package does not hold as a file");
    }
    const fs::path source = ready->path.parent_path() / core::path_from_utf8(ready->target);
    std::error_code error;
    const std::uintmax_t size = fs::file_size(source, error);
    if (!error && size > left) {
      return fail(bound_error(max_bytes));
    }
    if (!error) {
      fs::copy_file(source, ready->path, fs::copy_options::overwrite_existing, error);
    }
    if (error) {
      return fail("Cannot create runtime file " + core::path_to_utf8_lossy(ready->path) + ": " +
                  error.message());
    }
    left -= size;
    links.erase(ready);
  }
  return {};
}

Result<void> unpack_entry(archive* reader, archive_entry* entry, const fs::path& target,
                          std::uint64_t& left, std::uint64_t max_bytes,
                          std::vector<SiblingLink>& links) {
  const std::string name = entry_name(entry);
  auto parts = safe_entry_parts(name);
  if (!parts) {
    return fail("Refused runtime package entry " + name + ": " + parts.error());
  }
  if (const std::string_view why = refused_kind(entry); !why.empty()) {
    return fail("Refused runtime package entry " + name + ": " + std::string(why));
  }
  const fs::path path = target_of(target, *parts);
  if (archive_entry_filetype(entry) == AE_IFDIR) {
    return create_folder(path);
  }
  if (parts->empty()) {
    return fail("Refused runtime package entry " + name + ": a file without a name");
  }
  if (auto created = create_folder(path.parent_path()); !created) {
    return created;
  }
  if (auto link_target = sibling_link_target(entry)) {
    links.push_back({name, path, std::move(*link_target)});
    return {};
  }
  auto copied = copy_file_entry(reader, path, left, max_bytes);
  if (copied) {
    keep_execute_permission(entry, path);
  }
  return copied;
}

}  // namespace

Result<std::vector<std::string>> safe_entry_parts(std::string_view name) {
  if (name.empty()) {
    return fail("an empty name");
  }
  if (name.front() == '/' || name.front() == '\\') {
    return fail("an absolute path");
  }
  if (name.find(':') != std::string_view::npos) {
    return fail("a drive letter or ':' in the name");
  }
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= name.size()) {
    const std::size_t end = std::min(name.find_first_of("/\\", start), name.size());
    const std::string_view part = name.substr(start, end - start);
    if (part == "..") {
      return fail("a '..' part in the name");
    }
    if (!part.empty() && part != ".") {
      parts.emplace_back(part);
    }
    start = end + 1;
  }
  return parts;
}

Result<std::uint64_t> extract_runtime_package(const fs::path& archive_path, const fs::path& target,
                                              std::uint64_t max_bytes) {
  auto reader = open_package(archive_path);
  if (!reader) {
    return fail(reader.error());
  }
  std::uint64_t left = max_bytes;
  std::vector<SiblingLink> links;
  for (;;) {
    archive_entry* entry = nullptr;
    const int status = archive_read_next_header(reader->get(), &entry);
    if (status == ARCHIVE_EOF) {
      break;
    }
    if (status < ARCHIVE_WARN) {
      return fail("Cannot read runtime ZIP entry: " + archive_error(reader->get()));
    }
    if (auto unpacked = unpack_entry(reader->get(), entry, target, left, max_bytes, links);
        !unpacked) {
      return fail(unpacked.error());
    }
  }
  if (auto copied = copy_sibling_links(std::move(links), left, max_bytes); !copied) {
    return fail(copied.error());
  }
  return max_bytes - left;
}

}  // namespace vellumo::catalog
