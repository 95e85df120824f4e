#pragma once
// ScriptedHttpServer: an HTTP server for test doubles of outside programs, served inside the
// test process on 127.0.0.1 by the gateway's own HTTP server. Each route answers from a script
// of answers taken in order (the last one repeating); it records every request it receives
// before answering; paths without a script answer 404.
//
//   vellumo::testing::ScriptedHttpServer server;
//   server.script(http::verb::get, "/v1/models", {model_list(...)});
//   ... talk HTTP to 127.0.0.1:server.port() ...
//   EXPECT_EQ(server.requests().at(0).header("authorization"), "Bearer k");
//
// Thread model: one io thread of its own serves every connection, so the scripts, the holds and
// the record change only on that thread (the public calls post their work there and wait).
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/beast/http/verb.hpp>
#include <nlohmann/json.hpp>

namespace vellumo::testing {

// One scripted answer.
struct ScriptedAnswer {
  int status = 200;
  std::string body;
  // Sent as the Content-Type header; none sends no Content-Type at all.
  std::optional<std::string> content_type = "application/json";
  // Waited before answering (a client that leaves meanwhile ends the wait).
  std::chrono::milliseconds delay{0};
  // Set: the body is sent in chunked coding and the connection dropped after this many of its
  // bytes, without the final chunk (a transfer cut in the middle).
  std::optional<std::size_t> cut_after;
  // The whole body in chunked coding, so that it declares no length.
  bool chunked = false;
};

// A chat-completions answer whose first choice's message says `content`.
ScriptedAnswer chat_reply(const std::string& content);

// A models list answer with these "data" elements.
ScriptedAnswer model_list(nlohmann::json data);

// A 200 answer with this JSON body.
ScriptedAnswer json_answer(const nlohmann::json& body, int status = 200);

// One request as the server received it.
struct SeenRequest {
  std::string method;
  std::string path;                            // without the query
  std::map<std::string, std::string> headers;  // lower-case names; repeats joined with ", "
  std::string body;

  // The value of header `lower_case_name`, or none.
  std::optional<std::string> header(const std::string& lower_case_name) const;
};

class ScriptedHttpServer {
 public:
  // Listens at once on 127.0.0.1:`port` (0: an ephemeral port); the routes are `scripts`.
  // Aborts the test process when it cannot listen.
  using Scripts = std::map<std::pair<boost::beast::http::verb, std::string>,
                           std::vector<ScriptedAnswer>>;
  explicit ScriptedHttpServer(Scripts scripts, std::uint16_t port = 0);
  // Stops serving; connections still open are dropped.
  ~ScriptedHttpServer();
  ScriptedHttpServer(const ScriptedHttpServer&) = delete;
  ScriptedHttpServer& operator=(const ScriptedHttpServer&) = delete;

  std::uint16_t port() const;

  // Replaces the answers of one route, taken in order; after the last one, the last repeats.
  // REQUIRES: `answers` not empty and the route among those given at construction.
  void script(boost::beast::http::verb method, const std::string& path,
              std::vector<ScriptedAnswer> answers);

  // While held, requests of the route are recorded and then wait until release(), so a test
  // can keep calls in flight for as long as it needs, without timing.
  void hold(boost::beast::http::verb method, const std::string& path);
  void release(boost::beast::http::verb method, const std::string& path);

  // Every request received so far, in order of arrival; a request is recorded before it is
  // answered (or held).
  std::vector<SeenRequest> requests() const;
  // The requests of one path.
  std::vector<SeenRequest> requests_to(const std::string& path) const;

  // Whether `count` requests have arrived within `deadline` (polls; for liveness only).
  bool wait_for_requests(std::size_t count,
                         std::chrono::milliseconds deadline = std::chrono::seconds{20}) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vellumo::testing
