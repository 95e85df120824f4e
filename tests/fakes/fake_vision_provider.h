#pragma once
// FakeVisionProvider: an OpenAI-compatible vision-language endpoint for tests, served inside
// the test process on 127.0.0.1:<ephemeral port>. It records every request it receives and
// answers POST /v1/chat/completions and GET /v1/models from scripts; other paths answer 404.
//
//   vellumo::testing::FakeVisionProvider provider;
//   provider.script_chat({{.status = 500, .body = "overloaded"}});
//   ... point the Vision settings at provider.base_url() ...
//   EXPECT_EQ(provider.requests().at(0).header("authorization"), "Bearer k");
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "fakes/scripted_http_server.h"

namespace vellumo::testing {

using SeenVisionRequest = SeenRequest;

class FakeVisionProvider {
 public:
  // Listens at once. Until scripted, chat completions answer chat_reply("A red square.") and
  // the model list answers two models. Aborts the test process when it cannot listen.
  FakeVisionProvider();

  std::uint16_t port() const { return server_.port(); }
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
  // The same for the model list.
  void hold_models();
  void release_models();

  // Every request received so far, in order of arrival; a request is recorded before it is
  // answered (or held).
  std::vector<SeenVisionRequest> requests() const { return server_.requests(); }

  // Whether `count` requests have arrived within `deadline` (polls; for liveness only).
  bool wait_for_requests(std::size_t count,
                         std::chrono::milliseconds deadline = std::chrono::seconds{20}) const {
    return server_.wait_for_requests(count, deadline);
  }

 private:
  ScriptedHttpServer server_;
};

}  // namespace vellumo::testing
