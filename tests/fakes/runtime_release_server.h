#pragma once
// RuntimeReleaseServer: a stand-in for GitHub's llama.cpp release list and its package
// downloads, served on 127.0.0.1 by a ScriptedHttpServer. The list answers GET
// "/repos/ggml-org/llama.cpp/releases" as GitHub does (an array of releases, newest first, each
// asset with "name", "browser_download_url", "size" and "digest"); each package is served at
// "/download/<name>".
//
//   RuntimeReleaseServer releases({{.tag = "b7001", .assets = {{.name = "...", .bytes = zip}}}});
//   source.api_base = releases.api_base();  // with allow_loopback_http
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "fakes/scripted_http_server.h"

namespace vellumo::testing {

struct FakeReleaseAsset {
  std::string name;
  std::string bytes;  // the package served at "/download/<name>"
  // none: "sha256:<hex of bytes>"; an empty text: no "digest" key; else sent as given.
  std::optional<std::string> digest;
  // none: this server's "/download/<name>"; else sent as given.
  std::optional<std::string> url;
  // The download is cut after this many bytes (see ScriptedAnswer::cut_after).
  std::optional<std::size_t> cut_after;
};

struct FakeRelease {
  std::optional<std::string> tag;  // none: no "tag_name" key
  std::vector<FakeReleaseAsset> assets;
};

// The release list path, the one route besides the downloads.
inline constexpr const char* kReleaseListPath = "/repos/ggml-org/llama.cpp/releases";

class RuntimeReleaseServer {
 public:
  explicit RuntimeReleaseServer(std::vector<FakeRelease> releases);

  // "http://127.0.0.1:<port>", the API base to give the runtime step.
  std::string api_base() const;
  // "http://127.0.0.1:<port>/download/<name>".
  std::string download_url(const std::string& name) const;

  // Replaces the release list answer (e.g. an object, an error status).
  void answer_list(ScriptedAnswer answer);

  ScriptedHttpServer& http() { return server_; }

 private:
  ScriptedHttpServer server_;
};

}  // namespace vellumo::testing
