/*
 * Writes a download to its partial file while keeping a running SHA-256 of the same bytes. Opening
 * either starts empty or resumes, in which case the bytes already on disk are hashed first so that
 * the digest covers the whole file. After that each batch goes to both append() and hash(), in
 * file order, and finish() comes once, at the end.
 */
#include "catalog/huggingface/hf_partial_file.h"

#include <cerrno>
#include <fstream>
#include <system_error>
#include <utility>

namespace vellumo::catalog {

namespace {

// The block of a file read for its hash.
constexpr std::size_t kHashBlockBytes = 4 * 1024 * 1024;

// Reads the thread's current errno, so it must be called before anything else can change it.
std::string errno_text() { return std::error_code(errno, std::generic_category()).message(); }

// Adds the bytes of `path` to `hash`.
Result<void> hash_into(Sha256Stream& hash, const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    return fail(errno_text());
  }
  std::string block(kHashBlockBytes, '\0');
  // The last read usually comes up short and sets the stream's fail state, yet gcount() still
  // tells how much arrived. A 5 MiB file is hashed as 4 MiB and then 1 MiB before the loop ends.
  while (in) {
    in.read(block.data(), static_cast<std::streamsize>(block.size()));
    hash.update(std::string_view(block.data(), static_cast<std::size_t>(in.gcount())));
  }
  // Only bad() marks a read error here; the fail state is also how a normal end of file shows.
  if (in.bad()) {
    return fail(errno_text());
  }
  return {};
}

}  // namespace

std::filesystem::path partial_path_of(const std::filesystem::path& target) {
  // Works on a copy because replace_extension() changes the path in place. Only the last extension
  // goes: "model.Q4.gguf" becomes "model.Q4.gguf.part".
  std::filesystem::path partial = target;
  return partial.replace_extension("gguf.part");
}

Result<std::string> hash_file_sha256(const std::filesystem::path& path) {
  Sha256Stream hash;
  if (auto read = hash_into(hash, path); !read) {
    return fail(read.error());
  }
  return to_hex(hash.finish());
}

std::string sha256_mismatch_text(std::string_view file) {
  return "SHA-256 of " + std::string(file) +
         " differs from Hugging Face metadata. The partial file was removed; download again.";
}

Result<std::unique_ptr<HfPartialFile>> HfPartialFile::open(const std::filesystem::path& path,
                                                           bool keep_bytes, bool hashed) {
  std::optional<Sha256Stream> hash;
  if (hashed) {
    hash.emplace();
    // SHA-256 depends on byte order, so the old bytes must enter the hash before any new ones.
    if (keep_bytes) {
      if (auto read = hash_into(*hash, path); !read) {
        return fail("Cannot open download: " + read.error());
      }
    }
  }
  auto file = platform::AppendingFile::open(path, !keep_bytes);
  if (!file) {
    return fail("Cannot open download: " + file.error());
  }
  return std::unique_ptr<HfPartialFile>(new HfPartialFile(std::move(*file), std::move(hash)));
}

Result<void> HfPartialFile::append(std::string_view bytes) {
  if (auto written = file_.append(bytes); !written) {
    return fail("Cannot write download: " + written.error());
  }
  return {};
}

void HfPartialFile::hash(std::string_view bytes) {
  if (hash_) {
    hash_->update(bytes);
  }
}

Result<std::optional<std::string>> HfPartialFile::finish() {
  // Closing comes first, so no digest is answered for bytes that could not be flushed.
  if (auto closed = file_.sync_and_close(); !closed) {
    return fail(closed.error());
  }
  if (!hash_) {
    return std::optional<std::string>();
  }
  return std::optional<std::string>(to_hex(hash_->finish()));
}

HfPartialFile::HfPartialFile(platform::AppendingFile file, std::optional<Sha256Stream> hash)
    : file_(std::move(file)), hash_(std::move(hash)) {}

}  // namespace vellumo::catalog
