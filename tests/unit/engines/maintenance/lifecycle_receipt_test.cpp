// The reader of lifecycle replies against a scripted server: its texts, and the size limit
// both as declared and as the body arrives, with and without proxies in the environment.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <string>
#include <vector>

#include "core/async_runtime.h"
#include "engines/maintenance/lifecycle_requests.h"
#include "fakes/scripted_http_server.h"
#include "support/ports.h"
#include "support/temp_app_data.h"

namespace vellumo::engines {
namespace {

namespace http = boost::beast::http;
using testing::ScriptedAnswer;
using testing::ScriptedHttpServer;

// A JSON string of exactly `bytes` bytes.
std::string json_text_of(std::size_t bytes) { return '"' + std::string(bytes - 2, 'x') + '"'; }

// Scripts one answer at a time on a loopback server and reads it back through
// validate_lifecycle_receipt, run as a coroutine on the fixture's own runtime. receipt() scripts
// the answer and passes the URL to receipt_from(), which blocks the test thread until the
// coroutine has ended. The tests then compare the value or the exact error text. The runtime has
// to be running before a request is made and has to stop after the client is released.
class LifecycleReceiptTest : public ::testing::Test {
 protected:
  void SetUp() override { runtime_.start(); }
  void TearDown() override {
    // The client was made from the runtime's executor, so the fixture gives up its reference while
    // the runtime is still running.
    client_.reset();
    runtime_.stop();
  }

  Result<nlohmann::json> receipt(ScriptedAnswer answer) {
    server_.script(http::verb::get, "/reply", {std::move(answer)});
    return receipt_from("http://127.0.0.1:" + std::to_string(server_.port()) + "/reply");
  }

  Result<nlohmann::json> receipt_from(std::string url) {
    // This request is local to the function, and get() below holds the frame open until the
    // coroutine is done, so the coroutine may refer to it throughout.
    PreparedLifecycleRequest prepared{client_, HttpRequest{.url = std::move(url)}};
    return boost::asio::co_spawn(runtime_.executor(), validate_lifecycle_receipt(prepared),
                                 boost::asio::use_future)
        .get();
  }

  // Members are initialised in this order, and the client needs the runtime's executor, so the
  // runtime has to come first.
  core::AsyncRuntime runtime_{2, 1};
  std::shared_ptr<HttpClient> client_ = make_lifecycle_client(runtime_.executor()).value();
  ScriptedHttpServer server_{{{{http::verb::get, "/reply"}, {testing::json_answer({})}}}};
};

TEST_F(LifecycleReceiptTest, EachFailureHasItsText) {
  // The 503 carries valid JSON, so its status alone refuses it. The third body holds a complete
  // object followed by a second one, so trailing text counts as invalid. The last body is 16 bytes
  // long and is cut after 5, which has to be told apart from JSON that arrived whole but does not
  // parse.
  const std::vector<std::pair<ScriptedAnswer, std::string>> failures = {
      {{.status = 503, .body = "{}"}, "Lifecycle receipt rejected"},
      {{.body = "{\"a\":"}, "Invalid lifecycle receipt"},
      {{.body = "{\"a\": 1} {}"}, "Invalid lifecycle receipt"},
      {{.body = "{\"a\": 1, \"b\": 2}", .cut_after = 5}, "Incomplete lifecycle receipt"}};
  for (const auto& [answer, text] : failures) {
    const auto read = receipt(answer);
    ASSERT_FALSE(read) << text;
    EXPECT_EQ(read.error(), text);
  }
  const auto read = receipt(testing::json_answer({{"a", 1}}));
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(*read, (nlohmann::json{{"a", 1}}));
}

TEST_F(LifecycleReceiptTest, NoListenerIsUnavailable) {
  const auto read =
      receipt_from("http://127.0.0.1:" + std::to_string(testing::ephemeral_loopback_port()) + "/");
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error(), "Lifecycle acknowledgement unavailable");
}

TEST_F(LifecycleReceiptTest, ReceiptsAboveTheLimitAreRefusedWhateverTheProxies) {
  const std::string dead_proxy =
      "http://127.0.0.1:" + std::to_string(testing::ephemeral_loopback_port());
  // Nothing listens at the proxy's port, so a request that went through it would fail as
  // unavailable. Getting the same results in both rounds shows that the client connects directly.
  for (const bool proxied : {false, true}) {
    testing::set_env("http_proxy", proxied ? dead_proxy.c_str() : nullptr);
    testing::set_env("all_proxy", proxied ? dead_proxy.c_str() : nullptr);
    // 16384 bytes are two quotes and 16382 letters, which is the size expected of the parsed
    // string. This is the largest body accepted.
    const auto exact = receipt({.body = json_text_of(16384), .chunked = true});
    ASSERT_TRUE(exact) << exact.error();
    EXPECT_EQ(exact->get<std::string>().size(), 16382u);
    // A chunked body declares no length, so its 16385th byte is noticed only while reading; the
    // other form announces its size in the header.
    for (const bool chunked : {true, false}) {
      const auto above = receipt({.body = json_text_of(16385), .chunked = chunked});
      ASSERT_FALSE(above) << chunked;
      EXPECT_EQ(above.error(), "Lifecycle receipt too large");
    }
  }
  // The environment belongs to the whole process, so the proxies of the last round must not stay
  // behind for later tests.
  testing::set_env("http_proxy", nullptr);
  testing::set_env("all_proxy", nullptr);
}

}  // namespace
}  // namespace vellumo::engines
