#pragma once
// The downloadable GGUF models of a repository tree: one variant per single-file model and one
// per complete set of split shards, each with its quantisation label and total size.
//
// A variant is offered exactly when the model check of a local file (validate_gguf_model)
// would accept it once downloaded: shard names are read by the one shard-name parser with the
// same numbering rules, so a shard is never offered as a single file.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/hf_repo_listing.h"

namespace vellumo::catalog {

// One file of the repository tree.
struct HfTreeEntry {
  std::string path;                   // "/"-separated, relative to the repository root
  std::uint64_t size = 0;             // bytes
  std::optional<std::string> sha256;  // the LFS object's hash, lower-case hex, when it has one

  bool operator==(const HfTreeEntry&) const = default;
};

// The variants of `entries`, sorted stably by size, ties by path in byte order:
//   - entries of size 0 and those whose path fails validate_gguf_file_name are left out; of a
//     path listed twice the later entry counts;
//   - a path whose file name is not a shard name ("<base>-<index>-of-<count>.gguf") is a
//     single-file variant;
//   - a shard name whose numbers are out of the model check's bounds (count 0 or above 256,
//     index 0 or above the count, digits beyond 64 bits) is left out, and so is every shard but
//     the first of a set;
//   - the first shard stands for its set when every member ("<base>-<n>-of-<count>" with n to
//     the first index's width and the first shard's extension, in the same folder) is listed:
//     a variant of the members in order, sized by their sum; otherwise the set is left out. Two
//     first shards of one base and count ("m-1-of-02", "m-01-of-02") keep the later one.
// "path" is the file's (or the first shard's) path, "quant" detect_quant_label() of it.
// Pure; any thread.
std::vector<core::HfGgufVariant> group_gguf_variants(const std::vector<HfTreeEntry>& entries);

// The first of Q2_K, Q3_K_S, Q3_K_M, Q3_K_L, Q4_K_S, Q4_K_M, Q5_K_S, Q5_K_M, Q6_K, Q8_0, IQ2_XS,
// IQ3_XS, IQ4_XS, IQ4_NL, BF16, F16, F32 found anywhere in the file name (the part after the
// last "/") with its ASCII letters upper-cased; "GGUF" when none is. Pure.
std::string detect_quant_label(std::string_view path);

}  // namespace vellumo::catalog
