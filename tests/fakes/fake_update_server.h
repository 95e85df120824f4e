#pragma once
// FakeUpdateServer: the update server for the self-update's tests, over HTTPS on 127.0.0.1
// (Beast on OpenSSL) with a certificate authority made for the run. It answers the manifest at
// "/velm/stable/windows-x64/latest.json" and installers at paths of the test's choosing, counts
// the requests of each path, and can answer an installer without Content-Length, announce a
// length other than what it sends (0, or fewer bytes than it sends), stall, hold a download
// until released, or redirect.
//
//   vellumo::testing::FakeUpdateServer server;
//   server.set_manifest(manifest_json);
//   server.set_download("/Vellumo_0.7.35_x64-setup.exe", {.body = installer});
//   ... settings.endpoint = server.manifest_url(); settings.ca_file = server.ca_file() ...
//
// Thread model: one io thread of its own serves every connection (each answered, then closed);
// the answers and counts are behind one mutex, so the test may change them at any time.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace vellumo::testing {

// One answer of a path.
struct UpdateServerAnswer {
  int status = 200;
  std::string body;
  std::string content_type = "application/octet-stream";
  // The Content-Length field: the body's size when `announce` is none and `send_length` holds;
  // with `announce` that value while the body goes in chunked coding (a server whose length is
  // wrong); nothing at all, and the body chunked, when `send_length` is false.
  bool send_length = true;
  std::optional<std::uint64_t> announce;
  // After this many body bytes nothing more is sent until the client leaves or the server ends.
  std::optional<std::size_t> stall_after;
  // Set: a redirect (the status should be 3xx) to this location, with no body.
  std::optional<std::string> location;
  std::size_t chunk_size = 16 * 1024;  // the body is written in pieces of this size
};

class FakeUpdateServer {
 public:
  // Listens at once on an ephemeral port of 127.0.0.1 and writes the authority's certificate
  // to a file of a new temporary folder. Aborts the test process when it cannot.
  FakeUpdateServer();
  // Stops serving (stalled and held answers are dropped) and removes the folder.
  ~FakeUpdateServer();
  FakeUpdateServer(const FakeUpdateServer&) = delete;
  FakeUpdateServer& operator=(const FakeUpdateServer&) = delete;

  static constexpr const char* kManifestPath = "/velm/stable/windows-x64/latest.json";

  // "https://localhost:<port><path>": a name, as Schannel matches the certificate's DNS names
  // only.
  std::string url(const std::string& path) const;
  std::string manifest_url() const { return url(kManifestPath); }
  // The PEM file of the run's certificate authority.
  const std::filesystem::path& ca_file() const;

  // The answer of the manifest path (Content-Type "application/json").
  void set_manifest(std::string json, int status = 200);
  // The answer of `path`; paths without one answer 404.
  void set_answer(const std::string& path, UpdateServerAnswer answer);

  // While held, requests of `path` are counted and then wait until release_path().
  void hold_path(const std::string& path);
  void release_path(const std::string& path);

  // Requests of `path` received so far (counted before they are answered or held).
  std::size_t requests_to(const std::string& path) const;
  // Requests of every path received so far.
  std::size_t request_count() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vellumo::testing
