#pragma once
// Whether a file on disk is a usable GGUF model: its header and, for a split model, its shards.
// The checks read file names, metadata and the first four bytes of each file, nothing more.
#include <cstdint>
#include <filesystem>

#include "base/error.h"

namespace vellumo::engine {

// The first four bytes of `path` are "GGUF". Errors: "Cannot open GGUF shard <path>: <error>",
// "Truncated GGUF shard <path>: <error>", "Invalid GGUF header in <path>. Re-download the
// affected shard.". Blocking file read; any thread.
Result<void> check_gguf_magic(const std::filesystem::path& path);

// The model's size in bytes: the file's own size, or for the first shard of a split model
// (<base>-<index>-of-<count>.gguf) the saturating sum of all shards, each checked with
// check_gguf_magic. Errors, in the order checked:
//   "Cannot read GGUF model <path>: <error>"; "GGUF model file is empty or is not a file:
//   <path>"; check_gguf_magic's errors; "Invalid GGUF filename: <path>"; "Selected model must be
//   a .gguf file: <name>"; "Invalid split GGUF shard count: <name>"; "Invalid split GGUF shard
//   number: <name>"; "Invalid split GGUF shard numbering: <name>" (count 0 or above 256, index
//   0 or above the count); "This is shard <i> of <n>. Select the first GGUF shard: <shard 1>";
//   a shard's check_gguf_magic error; "Split GGUF incomplete: missing <k> of <n> file(s):
//   <names>. Place all <n> GGUF shards in the same folder: <folder>" (a shard that is missing,
//   empty or not a file counts as missing). Blocking file reads; any thread.
Result<std::uint64_t> validate_gguf_model(const std::filesystem::path& path);

}  // namespace vellumo::engine
