#pragma once
// The partial file of one downloaded file: "<target>.part" (the name ending in ".gguf.part"),
// extended by each attempt, hashed as it is written, flushed to disk and moved over its target
// only when it is complete.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/hashing.h"
#include "platform/files/appending_file.h"

namespace vellumo::catalog {

// The partial file of `target`: its extension replaced by "gguf.part".
std::filesystem::path partial_path_of(const std::filesystem::path& target);

// The lower-case hex SHA-256 of the file at `path`, read in large blocks. Error: the
// operating system's text. Blocking.
Result<std::string> hash_file_sha256(const std::filesystem::path& path);

// The "SHA-256 of {file} differs from Hugging Face metadata. ..." text of a failed check.
std::string sha256_mismatch_text(std::string_view file);

// One attempt's writer. Every call blocks (the blocking pool's work); one call at a time, but
// for append() and hash(), which may run together.
class HfPartialFile {
 public:
  // Opens `path`: with `keep_bytes`, at its end after hashing its present bytes (when a digest
  // is to be checked), else cut to empty. Errors: "Cannot open download: {error}".
  // (On the heap: a blocking-pool job's answer must be default-constructible.)
  static Result<std::unique_ptr<HfPartialFile>> open(const std::filesystem::path& path,
                                                     bool keep_bytes, bool hashed);

  // Appends `bytes`. Error: "Cannot write download: {error}".
  Result<void> append(std::string_view bytes);

  // Adds `bytes` to the hash (nothing when no digest is checked). May run at the same time as
  // append() of the same bytes, on another thread: the two touch different members, so a batch
  // costs the longer of the two, not their sum.
  void hash(std::string_view bytes);

  // Flushes the file to disk and closes it; answers the hex SHA-256 of all its bytes when it
  // was opened `hashed`. Error: the system's text alone.
  Result<std::optional<std::string>> finish();

 private:
  HfPartialFile(platform::AppendingFile file, std::optional<Sha256Stream> hash);

  platform::AppendingFile file_;
  std::optional<Sha256Stream> hash_;  // none when no digest is checked
};

}  // namespace vellumo::catalog
