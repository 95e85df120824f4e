// The real application refuses request bodies it must not read (nested deeper than 512
// levels, a NUL byte) with 400, and keeps serving afterwards.
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "e2e/support/application_test.h"
#include "fakes/fake_engine.h"
#include "fakes/loopback_client.h"

namespace vellumo::testing {
namespace {

using namespace std::string_literals;

using RequestJsonTest = ApplicationTest;

// Looks at nothing in the body, so wait_for_health returns on the first answer of whatever status;
// the test checks the status itself.
bool any_body(const nlohmann::json&) { return true; }

struct RefusedBody {
  std::string name;
  std::string body;
  std::string message;
};

// Each case is posted straight to the API and must give its own error message, then a health
// answer. What the engine recorded is checked once, after both cases.
TEST_F(RequestJsonTest, RefusedBodiesAnswer400AndTheApplicationKeepsAnswering) {
  // An external backend: a body that passed the intake would travel the whole chat road.
  auto engine = FakeEngine::start();
  ASSERT_TRUE(engine) << engine.error();
  save_backend_route("external", "http://127.0.0.1:" + std::to_string(engine->port()) + "/v1");
  start_application();
  ASSERT_TRUE(wait_for_health(any_body));

  const std::string chat = R"({"model":"local-model","messages":[{"role":"user","content":"hi"}]})";
  // The s suffix keeps the bytes after \0, where a plain literal would end at it. chat is 67 bytes
  // long and complete JSON by itself, so the NUL sits at offset 67, which is the offset the
  // message must name.
  const RefusedBody cases[] = {
      {"NestedThirtyThousandDeep",
       R"({"model":"local-model","messages":)" + std::string(30'000, '[') +
           std::string(30'000, ']') + "}",
       "Invalid JSON: nesting deeper than 512 levels"},
      {"NulByteBeforeTrailingText", chat + "\0,\"stream\":true}"s,
       "Invalid JSON: NUL byte at offset " + std::to_string(chat.size())},
  };
  for (const RefusedBody& c : cases) {
    SCOPED_TRACE(c.name);
    const HttpAnswer answer = http_exchange(
        api_port, HttpCall{.method = "POST",
                           .target = "/v1/chat/completions",
                           .body = c.body,
                           .headers = {{"Content-Type", "application/json"}}});
    EXPECT_EQ(answer.status, 400u) << answer.body;
    EXPECT_EQ(nlohmann::json::parse(answer.body).at("error").at("message"), c.message);

    // Asked after each case, so a crash or hang is reported under the trace name of the body that
    // caused it, and the ASSERT stops before the next body is sent.
    const auto health = wait_for_health(any_body);
    ASSERT_TRUE(health) << "the application stopped answering";
    EXPECT_EQ(health->first, 200u);
  }
  // Only the chat target is forbidden; other requests the application makes to the backend do not
  // fail the test.
  for (const RecordedRequest& request : engine->requests()) {
    EXPECT_NE(request.target, "/v1/chat/completions") << "a refused body reached the backend";
  }
}

}  // namespace
}  // namespace vellumo::testing
