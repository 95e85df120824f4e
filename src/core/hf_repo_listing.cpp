/*
 * Builds the nested JSON of a repository listing: hf_repo_listing_json passes variant_json over
 * the variants, and variant_json passes file_json over the files of each.
 */
#include "core/hf_repo_listing.h"

#include "base/record_json.h"

namespace vellumo::core {

namespace {

nlohmann::ordered_json file_json(const HfGgufFile& file) {
  nlohmann::ordered_json json;
  json["path"] = file.path;
  json["sizeBytes"] = file.size_bytes;
  return json;
}

nlohmann::ordered_json variant_json(const HfGgufVariant& variant) {
  nlohmann::ordered_json json;
  json["path"] = variant.path;
  json["quant"] = variant.quant;
  // Copied from the variant, not summed from its files here, so whoever fills the record must keep
  // the two in agreement.
  json["sizeBytes"] = variant.size_bytes;
  json["files"] = json_array_of(variant.files, file_json);
  return json;
}

}  // namespace

nlohmann::ordered_json hf_repo_listing_json(const HfRepoListing& listing) {
  nlohmann::ordered_json json;
  json["repo"] = listing.repo;
  json["revision"] = listing.revision;
  json["variants"] = json_array_of(listing.variants, variant_json);
  return json;
}

}  // namespace vellumo::core
