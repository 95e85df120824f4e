#pragma once
// FakeVisionProvider: an OpenAI-compatible vision-language endpoint for tests, served inside
// the test process on 127.0.0.1:<ephemeral port> by the gateway's own HTTP server. It records
// every request it receives and answers POST /v1/chat/completions and GET /v1/models from
// scripts; other paths answer 404.
//
//   vellumo::testing::FakeVisionProvider provider;
//   provider.script_chat({{.status = 500, .body = "overloaded"}});
//   ... point the Vision settings at provider.base_url() ...
//   EXPECT_EQ(provider.requests().at(0).header("authorization"), "Bearer k");
//
// Thread model: one io thread of its own serves every connection, so the scripts, the hold and
// the record change only under the provider's lock or on that thread.
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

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
};

// A chat-completions answer whose first choice's message says `content`.
ScriptedAnswer chat_reply(const std::string& content);

// A models list answer with these "data" elements.
ScriptedAnswer model_list(nlohmann::json data);

// One request as the provider received it.
struct SeenVisionRequest {
  std::string method;
  std::string path;                            // without the query
  std::map<std::string, std::string> headers;  // lower-case names; repeats joined with ", "
  std::string body;

  // The value of header `lower_case_name`, or none.
  std::optional<std::string> header(const std::string& lower_case_name) const;
};

class FakeVisionProvider {
 public:
  // Listens at once. Until scripted, chat completions answer chat_reply("A red square.") and
  // the model list answers two models. Aborts the test process when it cannot listen.
  FakeVisionProvider();
  // Stops serving; connections still open are dropped.
  ~FakeVisionProvider();
  FakeVisionProvider(const FakeVisionProvider&) = delete;
  FakeVisionProvider& operator=(const FakeVisionProvider&) = delete;

  std::uint16_t port() const;
  // "http://127.0.0.1:<port>/v1", the endpoint as a user types it.
  std::string base_url() const;

  // The answers of POST /v1/chat/completions (respectively GET /v1/models), taken in order;
  // after the last one, the last repeats. REQUIRES: not empty.
  void script_chat(std::vector<ScriptedAnswer> answers);
  void script_models(std::vector<ScriptedAnswer> answers);

  // While held, chat completions are recorded and then wait until release_chat(), so a test
  // can keep calls in flight for as long as it needs, without timing.
  void hold_chat();
  void release_chat();

  // Every request received so far, in order of arrival; a request is recorded before it is
  // answered (or held).
  std::vector<SeenVisionRequest> requests() const;

  // Whether `count` requests have arrived within `deadline` (polls; for liveness only).
  bool wait_for_requests(std::size_t count,
                         std::chrono::milliseconds deadline = std::chrono::seconds{20}) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vellumo::testing
