#pragma once
// HfRepoListing, the answer of hf_list_ggufs: the GGUF variants of one Hugging Face revision.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace vellumo::core {

// One file of a variant. JSON keys in this order: "path", "sizeBytes". The SHA-256 stays out
// of the window's JSON: only the download checks the file against it.
struct HfGgufFile {
  std::string path;              // the repository file path
  std::uint64_t size_bytes = 0;  // "sizeBytes"
  // The lower-case hex SHA-256 the Hub's tree gives for a file kept in LFS; none without one.
  std::optional<std::string> sha256;

  bool operator==(const HfGgufFile&) const = default;
};

// One quantisation of the model, possibly split over several files. JSON keys in this order:
// "path", "quant", "sizeBytes", "files".
struct HfGgufVariant {
  std::string path;  // the file's path, or the first shard's for a split set
  std::string quant;
  std::uint64_t size_bytes = 0;    // "sizeBytes": all of its files together
  std::vector<HfGgufFile> files;   // in download (shard) order

  bool operator==(const HfGgufVariant&) const = default;
};

// JSON keys in this order: "repo", "revision", "variants".
struct HfRepoListing {
  std::string repo;
  std::string revision;
  std::vector<HfGgufVariant> variants;

  bool operator==(const HfRepoListing&) const = default;
};

nlohmann::ordered_json hf_repo_listing_json(const HfRepoListing& listing);

}  // namespace vellumo::core
