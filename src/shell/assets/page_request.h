#pragma once
// Answering the web view's requests for the page's files from the embedded set.
#include <optional>
#include <string>
#include <string_view>

#include "shell/assets/embedded_ui_asset_set.h"

namespace vellumo::shell {

// What one request of the page is answered with.
struct PageResponse {
  std::string key;                // the row served
  std::string_view content_type;  // from the key's extension
  std::string body;               // the file's bytes; an HTML page also carries the policy
};

// Answers the request path `path` (as sent, percent escapes and all) from `assets`:
//   1. drops one trailing "/", decodes percent escapes (an escape that is not two hex digits
//      stays as written); an empty path becomes "/index.html";
//   2. serves the first row that exists and decompresses among: the path itself, the path and
//      ".html", the path and "/index.html", then "/index.html"; each fallback is written to
//      the debug log;
//   3. the content type comes from the key's extension (HTML, JavaScript, CSS, JSON, SVG, PNG,
//      ICO, WOFF2; anything else "application/octet-stream"); an HTML page gets `policy` with
//      its hash sources added to script-src (assets.hash_sources(key)), as the first element of
//      its head (with_policy_meta).
// None when no candidate is served, which a set holding "/index.html" never gives.
// No file system is involved: a path reaches nothing but the set's rows. Any thread.
std::optional<PageResponse> serve_page_request(const EmbeddedUiAssetSet& assets,
                                               std::string_view policy, std::string_view path);

}  // namespace vellumo::shell
