#pragma once
// FakeHub: the Hugging Face Hub for the catalog's tests, served inside the test process on two
// loopback listeners: the Hub itself on 127.0.0.1 (the API, and the file addresses, which it
// redirects) and its file host under another host name, localhost, which streams the files
// from disk with ranges. Both speak HTTP, or HTTPS with a certificate authority made for the
// run; over HTTPS the Hub is named localhost too (Windows' TLS matches DNS names only), on
// another port.
//
//   vellumo::testing::FakeHub hub;
//   hub.set_repo("org/model-GGUF", sha, {hub_file_entry("m-Q4_K_M.gguf", 1024)});
//   hub.serve_file("org/model-GGUF", sha, "m-Q4_K_M.gguf", path_on_disk);
//   ... catalog::fetch_hf_gguf_listing(http, hub.hub(), "org/model-GGUF", token) ...
//   EXPECT_EQ(hub.requests().at(0).target, "/api/models/org/model-GGUF");
//
// API answers: "/api/models" (the search) answers the search body; "/api/models/<o>/<n>"
// {"id", "sha"}; "/api/models/<o>/<n>/tree/<sha>" the tree, in pages of the chosen size, each
// naming the next with 'Link: <...>; rel="next"'; set_answer() replaces any path's answer.
// "/<o>/<n>/resolve/<sha>/<path>" answers 302 to the same target on the file host, which
// serves the file: 200 whole, or 206 with Content-Range for "Range: bytes=a-b" / "bytes=a-".
// Scripts per file request (taken in order, the last repeating) give it another status, make it
// slow, stall, cut, ignore the range, lie in Content-Range or change its chunk size.
//
// Thread model: one io thread of its own serves both listeners (each answer, then the
// connection closed); the answers, scripts, holds and the record are behind one mutex, so the
// test may change them at any time.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "catalog/huggingface/hf_hub.h"

namespace vellumo::testing {

// One answer of an API path.
struct HubAnswer {
  int status = 200;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;  // besides Content-Type/-Length
  std::string content_type = "application/json";
};

// How the file host answers one request of a file.
struct HubFileScript {
  int status = 0;                            // another than 0: answered with no body instead
  std::chrono::milliseconds head_delay{0};   // waited before the head is written
  std::optional<std::uint64_t> stall_after;  // body bytes, then nothing until the client leaves
  std::optional<std::uint64_t> cut_after;    // body bytes, then the connection is closed
  bool ignore_range = false;                 // answer 200 with the whole file
  std::optional<std::string> content_range;  // sent in place of the true Content-Range
  std::size_t chunk_size = 256 * 1024;       // body bytes per write
};

// One request as a listener received it.
struct HubRequest {
  std::string listener;  // "hub" or "files"
  std::string method;
  std::string target;                          // raw, query included
  std::map<std::string, std::string> headers;  // lower-case names; repeats joined with ", "

  std::optional<std::string> header(const std::string& lower_case_name) const;
};

// A tree entry of a file: {"type": "file", "oid", "size", "path"} and, with a hash,
// "lfs": {"oid", "size"}.
nlohmann::json hub_file_entry(const std::string& path, std::uint64_t size,
                              const std::optional<std::string>& sha256 = std::nullopt);

class FakeHub {
 public:
  // Listens at once on two ephemeral ports of 127.0.0.1; with `tls`, over HTTPS with a
  // certificate for 127.0.0.1 and localhost whose authority's file it writes to a new
  // temporary folder. Aborts the test process when it cannot.
  explicit FakeHub(bool tls = false);
  // Stops serving (held, stalled and running answers are dropped) and removes the folder.
  ~FakeHub();
  FakeHub(const FakeHub&) = delete;
  FakeHub& operator=(const FakeHub&) = delete;

  // "http://127.0.0.1:<port>" or "https://localhost:<port>", and the Hub settings that point
  // at it.
  std::string root() const;
  catalog::HfHub hub() const;
  // The authority's PEM file; none over plain HTTP.
  std::optional<std::filesystem::path> ca_file() const;

  // The search's answer (any query); until set, an empty array.
  void set_search(const nlohmann::json& hits);
  // The repository `id` at revision `sha` with this tree, `page_size` entries a page (0: one
  // page).
  void set_repo(const std::string& id, const std::string& sha, std::vector<nlohmann::json> tree,
                std::size_t page_size = 0);
  // Replaces the answer of the API path `path` (without the query), whatever it was.
  void set_answer(const std::string& path, HubAnswer answer);
  // The file `path` of `id` at `sha`, read from `file` on every request.
  void serve_file(const std::string& id, const std::string& sha, const std::string& path,
                  const std::filesystem::path& file);
  // The answers of the file host for `path` of serve_file(), taken in order, the last repeating.
  void script_file(const std::string& path, std::vector<HubFileScript> scripts);

  // While held, requests of the Hub path `path` (without the query) are recorded and then wait
  // until release().
  void hold(const std::string& path);
  void release(const std::string& path);

  // Every request of both listeners so far, in order of arrival (recorded before answering).
  std::vector<HubRequest> requests() const;
  // Whether `count` requests have arrived within `deadline` (polls; for liveness only).
  bool wait_for_requests(std::size_t count,
                         std::chrono::milliseconds deadline = std::chrono::seconds{20}) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vellumo::testing
