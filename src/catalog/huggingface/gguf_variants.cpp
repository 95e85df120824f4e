/*
 * Listed files pass through two ordered maps on their way to the answer. The first maps each
 * usable path to its entry and serves both as the work list and as the lookup for sibling shards.
 * add_variant() fills the second, whose key decides which files count as the same model, and the
 * values are then moved out and sorted by size. The first map holds pointers into the caller's
 * vector, so that vector must stay unchanged while grouping runs.
 */
#include "catalog/huggingface/gguf_variants.h"

#include <algorithm>
#include <array>
#include <map>
#include <utility>

#include "base/saturating.h"
#include "catalog/huggingface/hf_download_path.h"
#include "core/ascii_case.h"
#include "engine/model_files/gguf_shard_name.h"

namespace vellumo::catalog {

namespace {

// In the order they are tested, so that "BF16" is found before the "F16" inside it.
constexpr std::array<std::string_view, 17> kQuantLabels = {
    "Q2_K", "Q3_K_S", "Q3_K_M", "Q3_K_L", "Q4_K_S", "Q4_K_M", "Q5_K_S", "Q5_K_M", "Q6_K",
    "Q8_0", "IQ2_XS", "IQ3_XS", "IQ4_XS", "IQ4_NL", "BF16",   "F16",    "F32"};

using EntriesByPath = std::map<std::string, const HfTreeEntry*, std::less<>>;

// The folder part of a path with its final "/" ("" at the root), and the file name.
std::pair<std::string_view, std::string_view> split_folder(std::string_view path) {
  // The folder keeps its "/" so that folder plus file name rebuilds a path by plain joining:
  // "a/b/m.gguf" gives "a/b/" and "m.gguf".
  const auto slash = path.rfind('/');
  if (slash == std::string_view::npos) {
    return {{}, path};
  }
  return {path.substr(0, slash + 1), path.substr(slash + 1)};
}

core::HfGgufFile file_of(const HfTreeEntry& entry) {
  return core::HfGgufFile{.path = entry.path, .size_bytes = entry.size, .sha256 = entry.sha256};
}

core::HfGgufVariant variant_of(std::string_view path, std::vector<core::HfGgufFile> files) {
  std::uint64_t total = 0;
  for (const core::HfGgufFile& file : files) {
    // Sizes come from the listing, so a sum beyond 64 bits must stay at the maximum, not wrap
    // round to a small total.
    total = saturating_add(total, file.size_bytes);
  }
  return core::HfGgufVariant{.path = std::string(path),
                             .quant = detect_quant_label(path),
                             .size_bytes = total,
                             .files = std::move(files)};
}

// The usable entries by path: non-empty, with a safe GGUF path; a repeated path keeps the last.
EntriesByPath usable_entries(const std::vector<HfTreeEntry>& entries) {
  EntriesByPath by_path;
  for (const HfTreeEntry& entry : entries) {
    if (entry.size > 0 && validate_gguf_file_name(entry.path)) {
      by_path.insert_or_assign(entry.path, &entry);
    }
  }
  return by_path;
}

// The members of the set whose first shard is named `shard` in `folder`, in order; none when
// one is not listed.
std::optional<std::vector<core::HfGgufFile>> shard_set_files(const EntriesByPath& by_path,
                                                             std::string_view folder,
                                                             const engine::GgufShardName& shard,
                                                             unsigned long long count) {
  std::vector<core::HfGgufFile> files;
  // The caller has checked `count` against the numbering bounds, which keeps this loop short. For
  // "q4/m-00001-of-00003.gguf" it looks up numbers 1 to 3 in "q4/", and the first gap drops the
  // whole set.
  for (unsigned long long number = 1; number <= count; ++number) {
    const auto found =
        by_path.find(std::string(folder) + engine::gguf_shard_file_name(shard, number));
    if (found == by_path.end()) {
      return std::nullopt;
    }
    files.push_back(file_of(*found->second));
  }
  return files;
}

// Adds the variant `path` stands for, if any, under its key in `variants`.
void add_variant(const EntriesByPath& by_path, const HfTreeEntry& entry,
                 std::map<std::string, core::HfGgufVariant>& variants) {
  const auto [folder, file_name] = split_folder(entry.path);
  const auto shard = engine::parse_gguf_shard_name(file_name);
  if (!shard) {
    variants.insert_or_assign(entry.path, variant_of(entry.path, {file_of(entry)}));
    return;
  }
  const auto index = engine::parse_gguf_shard_number(shard->index_text);
  const auto count = engine::parse_gguf_shard_number(shard->count_text);
  // Both numbers must be tested for a value before they are dereferenced. Shards with an index
  // other than 1 end here, because shard 1 gathers them through `by_path`.
  if (!index || !count || !engine::is_valid_gguf_shard_numbering(*index, *count) || *index != 1) {
    return;
  }
  auto files = shard_set_files(by_path, folder, *shard, *count);
  if (!files) {
    return;
  }
  // The key leaves out the index, so "m-1-of-02" and "m-01-of-02" both become "m-of-02". The work
  // list runs in byte order, so "m-1-of-02" comes second and replaces the other when both sets are
  // complete.
  std::string key = std::string(folder) + shard->base + "-of-" + shard->count_text;
  variants.insert_or_assign(std::move(key), variant_of(entry.path, std::move(*files)));
}

}  // namespace

std::vector<core::HfGgufVariant> group_gguf_variants(const std::vector<HfTreeEntry>& entries) {
  const EntriesByPath by_path = usable_entries(entries);
  std::map<std::string, core::HfGgufVariant> by_key;
  for (const auto& [path, entry] : by_path) {
    add_variant(by_path, *entry, by_key);
  }
  std::vector<core::HfGgufVariant> variants;
  variants.reserve(by_key.size());
  for (auto& [key, variant] : by_key) {
    variants.push_back(std::move(variant));
  }
  // Ties on size fall back to the path, so the result does not depend on the order of the map's
  // keys.
  std::ranges::stable_sort(variants,
                           [](const core::HfGgufVariant& a, const core::HfGgufVariant& b) {
                             return std::tie(a.size_bytes, a.path) < std::tie(b.size_bytes, b.path);
                           });
  return variants;
}

std::string detect_quant_label(std::string_view path) {
  // Folder names do not count: "Q8_0/model.gguf" is searched as "MODEL.GGUF" and gets "GGUF".
  const auto [folder, file_name] = split_folder(path);
  std::string upper(file_name);
  std::ranges::transform(upper, upper.begin(), core::ascii_upper);
  for (const std::string_view label : kQuantLabels) {
    if (upper.find(label) != std::string::npos) {
      return std::string(label);
    }
  }
  return "GGUF";
}

}  // namespace vellumo::catalog
