#pragma once
// HfRepoListing, the answer of hf_list_ggufs: the GGUF variants of one Hugging Face revision.
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace vellumo::core {

// One quantisation of the model, possibly split over several files. JSON keys in this order:
// "path", "quant", "sizeBytes", "files".
struct HfGgufVariant {
  std::string path;
  std::string quant;
  std::uint64_t size_bytes = 0;    // "sizeBytes": all of its files together
  std::vector<std::string> files;  // in download order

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
