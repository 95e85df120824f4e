#pragma once
// The update manifest: the JSON object the update server answers at the endpoint,
// {"version", "notes", "pub_date", "url", "signature"}.
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace vellumo::update {

// The release a manifest announces.
struct ManifestRelease {
  std::string version;
  std::optional<std::string> notes;
  std::string url;        // where its installer is downloaded
  std::string signature;  // the base64 of its minisign signature file
  std::string json;       // the manifest as received, for the fields read from it later
};

// Reads a manifest strictly (base/json_strict.h): an object whose "version", "url" and
// "signature" are strings, whose "notes" is a string, null or absent; other keys (such as
// "pub_date") are kept in `json` only. Errors: "The update manifest is not valid: <why>";
// "The update's download URL must use a secure protocol like `https`." for a "url" that is not
// an https URL.
Result<ManifestRelease> parse_update_manifest(std::string_view text);

// The manifest's top-level "pub_date" when it is a JSON string, verbatim; none when it is
// missing, holds anything else, or `manifest_json` is not a JSON object.
std::optional<std::string> manifest_pub_date(std::string_view manifest_json);

// Whether `url` names the https scheme (in any case) and something after it.
bool is_https_url(std::string_view url);

}  // namespace vellumo::update
