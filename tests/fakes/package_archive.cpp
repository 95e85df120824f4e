/*
 * Builds an archive in memory by letting libarchive write through a callback that appends to a
 * string. The writer is set up in the order libarchive needs: format and filter, block padding,
 * open, then a header and its data for each entry, and finally close. Failing statuses go to one
 * check that reports the error and aborts the process.
 */
#include "fakes/package_archive.h"

#include <archive.h>
#include <archive_entry.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

namespace vellumo::testing {

namespace {

struct WriterFree {
  void operator()(archive* writer) const { archive_write_free(writer); }
};
struct EntryFree {
  void operator()(archive_entry* entry) const { archive_entry_free(entry); }
};

// Claims the full size as written: libarchive takes a smaller count as a partial write and a
// negative one as an error.
la_ssize_t append_to_string(archive*, void* out, const void* bytes, size_t size) {
  static_cast<std::string*>(out)->append(static_cast<const char*>(bytes), size);
  return static_cast<la_ssize_t>(size);
}

void check(archive* writer, int status) {
  // Warnings and milder statuses pass; ARCHIVE_FAILED and ARCHIVE_FATAL are lower numbers than
  // ARCHIVE_WARN and stop here.
  if (status < ARCHIVE_WARN) {
    ADD_FAILURE() << "libarchive: " << archive_error_string(writer);
    std::abort();
  }
}

unsigned file_type(ArchiveEntry::Kind kind) {
  switch (kind) {
    case ArchiveEntry::Kind::folder:
      return AE_IFDIR;
    case ArchiveEntry::Kind::symlink:
      return AE_IFLNK;
    case ArchiveEntry::Kind::file:
    // A hardlink has no file type of its own; the link target set in build_archive makes the entry
    // one.
    case ArchiveEntry::Kind::hardlink:
      break;
  }
  return AE_IFREG;
}

}  // namespace

std::string build_archive(ArchiveFormat format, const std::vector<ArchiveEntry>& entries) {
  std::string bytes;
  std::unique_ptr<archive, WriterFree> writer(archive_write_new());
  if (format == ArchiveFormat::zip) {
    check(writer.get(), archive_write_set_format_zip(writer.get()));
  } else {
    check(writer.get(), archive_write_set_format_pax_restricted(writer.get()));
    check(writer.get(), archive_write_add_filter_gzip(writer.get()));
  }
  // No padding after the archive: its bytes are exactly the archive.
  check(writer.get(), archive_write_set_bytes_in_last_block(writer.get(), 1));
  check(writer.get(), archive_write_open(writer.get(), &bytes, nullptr, append_to_string, nullptr));
  for (const ArchiveEntry& item : entries) {
    std::unique_ptr<archive_entry, EntryFree> entry(archive_entry_new());
    archive_entry_set_pathname(entry.get(), item.name.c_str());
    archive_entry_set_filetype(entry.get(), file_type(item.kind));
    archive_entry_set_perm(entry.get(), item.mode);
    if (item.kind == ArchiveEntry::Kind::symlink) {
      archive_entry_set_symlink(entry.get(), item.link_target.c_str());
    }
    if (item.kind == ArchiveEntry::Kind::hardlink) {
      archive_entry_set_hardlink(entry.get(), item.link_target.c_str());
    }
    const bool has_data = item.kind == ArchiveEntry::Kind::file;
    archive_entry_set_size(entry.get(), has_data ? static_cast<la_int64_t>(item.content.size()) : 0);
    // After the size: libarchive drops a block that reaches past it.
    for (const auto& [offset, length] : item.sparse_blocks) {
      archive_entry_sparse_add_entry(entry.get(), offset, length);
    }
    check(writer.get(), archive_write_header(writer.get(), entry.get()));
    // The call returns a byte count rather than a status, so a negative result is turned into
    // ARCHIVE_FATAL for check.
    if (has_data && !item.content.empty() &&
        archive_write_data(writer.get(), item.content.data(), item.content.size()) < 0) {
      check(writer.get(), ARCHIVE_FATAL);
    }
  }
  // Close writes out the compressor's remaining bytes and the end of the archive, so it has to
  // come before `bytes` is returned.
  check(writer.get(), archive_write_close(writer.get()));
  return bytes;
}

}  // namespace vellumo::testing
