/*
 * Turns manifest text into a ManifestRelease in two stages: the strict JSON read with its field
 * types comes first, the URL scheme check second, so a release returned by parse_update_manifest
 * has passed both. The publication date is no field of that record; manifest_pub_date parses the
 * kept text again when it is asked for.
 */
#include "update/update_manifest.h"

#include <cctype>

#include <nlohmann/json.hpp>

#include "base/json_strict.h"

namespace vellumo::update {

namespace {

constexpr std::string_view kHttpsScheme = "https://";

Result<ManifestRelease> read_manifest(std::string_view text) {
  auto json = parse_strict(text);
  if (!json) return fail(std::move(json.error()));
  if (!json->is_object()) return fail("expected a JSON object");
  auto release = read_record(*json, [&](RecordReader& r) {
    // `json` owns a copy of the text, so the release does not depend on the caller's buffer.
    return ManifestRelease{.version = r.field<std::string>("version", 0),
                           .notes = r.optional_field<std::string>("notes", 1),
                           .url = r.field<std::string>("url", 3),
                           .signature = r.field<std::string>("signature", 4),
                           .json = std::string(text)};
  });
  if (!release) return fail(std::move(release.error()));
  return release;
}

}  // namespace

bool is_https_url(std::string_view url) {
  if (url.size() <= kHttpsScheme.size()) return false;
  for (std::size_t i = 0; i < kHttpsScheme.size(); ++i) {
    // std::tolower is undefined for negative values, which a plain char above 127 can become
    // without the cast.
    if (std::tolower(static_cast<unsigned char>(url[i])) != kHttpsScheme[i]) return false;
  }
  return true;
}

Result<ManifestRelease> parse_update_manifest(std::string_view text) {
  auto release = read_manifest(text);
  if (!release) return fail("The update manifest is not valid: " + release.error());
  if (!is_https_url(release->url)) {
    return fail("The update's download URL must use a secure protocol like `https`.");
  }
  return release;
}

std::optional<std::string> manifest_pub_date(std::string_view manifest_json) {
  auto json = parse_strict(manifest_json);
  if (!json || !json->is_object()) return std::nullopt;
  const auto found = json->find("pub_date");
  if (found == json->end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

}  // namespace vellumo::update
