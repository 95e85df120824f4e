#pragma once
// A small HTTP/1.1 server on 127.0.0.1:<ephemeral port> for the HTTP client's tests, running
// on its own thread. Routes:
//   /json              200, application/json {"ok":true}, fields X-Test-One then X-Test-Two
//   /json-then-hang-up the same as /json (kept alive, as far as the answer says), then the
//                      connection is closed, as a server does with one that stays idle
//   /status/503        503 with the standard reason phrase
//   /loading           503 with the reason phrase "Loading model"
//   /redirect?to=URL   302 to URL
//   /stream            chunked text/event-stream: the head at once, then "data: 1\n\n",
//                      "data: 2\n\n", "data: 3\n\n", each only after `release_chunks` allowed it
//   /endless           chunked, one "tick\n" every 20 ms until the client goes away
//   /silent            never answers (reads on until the client goes away)
//   /large             200 with kLargeBodyBytes of body, written as fast as the client takes it
// Every other path answers 404. Every request is recorded.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/http_client/http_client.h"

namespace vellumo::testing {

// What the server saw of one request.
struct SeenRequest {
  std::string method;
  std::string target;
  HttpHeaders headers;  // in the order received
  std::string body;

  // The value of the first field named `name` (any case).
  std::optional<std::string> header(std::string_view name) const;
};

// The body size of /large.
inline constexpr std::uint64_t kLargeBodyBytes = 64 * 1024 * 1024;

class HttpTestServer {
 public:
  // Listens at once; answers until destroyed.
  HttpTestServer();
  ~HttpTestServer();
  HttpTestServer(const HttpTestServer&) = delete;
  HttpTestServer& operator=(const HttpTestServer&) = delete;

  std::uint16_t port() const { return port_; }
  // "http://<host>:<port><path>".
  std::string url(std::string_view path, std::string_view host = "127.0.0.1") const;

  std::vector<SeenRequest> requests() const;
  int connections_accepted() const { return accepted_.load(); }
  int connections_ended() const { return ended_.load(); }
  // The body bytes of /large answers written to their sockets so far.
  std::uint64_t large_body_sent() const { return large_sent_.load(); }
  // Lets /stream answers send `count` more chunks (counted from the server's start: the first
  // answer's chunk k goes out once k chunks were released in total).
  void release_chunks(int count) { released_chunks_ += count; }

 private:
  struct Impl;

  std::unique_ptr<Impl> impl_;
  std::uint16_t port_ = 0;
  std::atomic<int> accepted_{0};
  std::atomic<int> ended_{0};
  std::atomic<int> released_chunks_{0};
  std::atomic<std::uint64_t> large_sent_{0};
  mutable std::mutex seen_mutex_;
  std::vector<SeenRequest> seen_;  // guarded by seen_mutex_
  std::thread thread_;
};

}  // namespace vellumo::testing
