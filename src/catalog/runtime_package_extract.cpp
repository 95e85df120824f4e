#include "catalog/runtime_package_extract.h"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <fstream>
#include <memory>
#include <optional>
#include <system_error>
#include <vector>

#include "catalog/runtime_package_links.h"
#include "core/settings/path_text.h"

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

// One unpacked file being written, its bytes counted against the install's bound.
class FileWriter {
 public:
  FileWriter(const fs::path& path, std::uint64_t& left, std::uint64_t max_bytes)
      : shown_(core::path_to_utf8_lossy(path)),
        out_(path, std::ios::binary | std::ios::trunc),
        left_(left),
        max_bytes_(max_bytes) {}

  Result<void> opened() const {
    if (!out_) {
      return fail("Cannot create runtime file " + shown_ + ": " +
                  std::error_code(errno, std::generic_category()).message());
    }
    return {};
  }

  // Writes `size` bytes that start at `offset` of the file; a hole before them (a sparse
  // entry's) is written as zeros.
  Result<void> write_at(la_int64_t offset, const void* bytes, std::size_t size) {
    if (offset < 0 || static_cast<std::uint64_t>(offset) < written_) {
      return fail(extract_error("its blocks overlap"));
    }
    const std::uint64_t hole = static_cast<std::uint64_t>(offset) - written_;
    if (hole > left_ || size > left_ - hole) {
      return fail(bound_error(max_bytes_));
    }
    left_ -= hole + size;
    written_ += hole + size;
    static constexpr std::array<char, kReadBlock> kZeros{};
    for (std::uint64_t zeros = hole; zeros > 0;) {
      const std::size_t run =
          static_cast<std::size_t>(std::min<std::uint64_t>(zeros, kZeros.size()));
      out_.write(kZeros.data(), static_cast<std::streamsize>(run));
      zeros -= run;
    }
    out_.write(static_cast<const char*>(bytes), static_cast<std::streamsize>(size));
    return out_ ? Result<void>{} : fail(extract_error("write failed"));
  }

  // Ends the file at `offset` when that lies past what was written: a sparse entry's trailing
  // hole, the reader giving the file's size as the end offset. Then closes it.
  Result<void> close_at(la_int64_t offset) {
    if (offset > 0 && static_cast<std::uint64_t>(offset) > written_) {
      if (auto ended = write_at(offset, nullptr, 0); !ended) {
        return ended;
      }
    }
    out_.close();
    return out_ ? Result<void>{} : fail(extract_error("write failed"));
  }

  std::string extract_error(std::string_view why) const {
    return "Cannot extract runtime file " + shown_ + ": " + std::string(why);
  }

 private:
  const std::string shown_;
  std::ofstream out_;
  std::uint64_t& left_;
  const std::uint64_t max_bytes_;
  std::uint64_t written_ = 0;
};

// Copies the current entry's bytes into `path`, counting them against `left`. The blocks are
// written at the offsets the reader gives, so a sparse entry unpacks whole, its holes (a
// trailing one too: the offset at the end is the file's size) as zeros.
Result<void> copy_file_entry(archive* reader, const fs::path& path, std::uint64_t& left,
                             std::uint64_t max_bytes) {
  FileWriter file(path, left, max_bytes);
  if (auto opened = file.opened(); !opened) {
    return opened;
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
      return fail(file.extract_error(archive_error(reader)));
    }
    if (auto written = file.write_at(offset, block, size); !written) {
      return written;
    }
  }
  return file.close_at(offset);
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

// Makes each link of the package a copy of the file at the end of its chain, counting the
// copies against `left`.
Result<void> copy_links(const PackageLinks& links, std::uint64_t& left, std::uint64_t max_bytes) {
  auto copies = links.resolve();
  if (!copies) {
    return fail(copies.error());
  }
  for (const LinkCopy& copy : *copies) {
    std::error_code error;
    const std::uintmax_t size = fs::file_size(copy.source, error);
    if (!error && size > left) {
      return fail(bound_error(max_bytes));
    }
    // An earlier entry of the same name is replaced by the link: removed first, since
    // overwrite_existing of libstdc++ on Windows refuses an existing destination.
    if (!error) {
      fs::remove(copy.destination, error);
    }
    if (!error) {
      fs::copy_file(copy.source, copy.destination, error);
    }
    if (error) {
      return fail("Cannot create runtime file " + core::path_to_utf8_lossy(copy.destination) +
                  ": " + error.message());
    }
    left -= size;
  }
  return {};
}

Result<void> unpack_entry(archive* reader, archive_entry* entry, const fs::path& target,
                          std::uint64_t& left, std::uint64_t max_bytes, PackageLinks& links) {
  const std::string name = entry_name(entry);
  auto parts = safe_entry_parts(name);
  if (!parts) {
    return fail("Refused runtime package entry " + name + ": " + parts.error());
  }
  if (const std::string_view why = refused_kind(entry); !why.empty()) {
    return fail("Refused runtime package entry " + name + ": " + std::string(why));
  }
  const fs::path path = target_of(target, *parts);
  auto link_target = sibling_link_target(entry);
  if (!link_target) {
    links.replace(path);
  }
  if (archive_entry_filetype(entry) == AE_IFDIR) {
    return create_folder(path);
  }
  if (parts->empty()) {
    return fail("Refused runtime package entry " + name + ": a file without a name");
  }
  if (auto created = create_folder(path.parent_path()); !created) {
    return created;
  }
  if (link_target) {
    links.add(name, path, std::move(*link_target));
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
  PackageLinks links;
  for (std::size_t entries = 0;; ++entries) {
    archive_entry* entry = nullptr;
    const int status = archive_read_next_header(reader->get(), &entry);
    if (status == ARCHIVE_EOF) {
      break;
    }
    if (status < ARCHIVE_WARN) {
      return fail("Cannot read runtime ZIP entry: " + archive_error(reader->get()));
    }
    if (entries == kMaxRuntimePackageEntries) {
      return fail("Runtime package holds more than " + std::to_string(kMaxRuntimePackageEntries) +
                  " entries");
    }
    if (auto unpacked = unpack_entry(reader->get(), entry, target, left, max_bytes, links);
        !unpacked) {
      return fail(unpacked.error());
    }
  }
  if (auto copied = copy_links(links, left, max_bytes); !copied) {
    return fail(copied.error());
  }
  return max_bytes - left;
}

}  // namespace vellumo::catalog
