// The one-shot exact count against the test engine: the count, the Responses fallback without a
// key, the plain error texts, and the URL built from the base.
#include "context/counting/exact_input_tokens.h"

#include <gtest/gtest.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "base/json_write.h"
#include "base/timing.h"
#include "context/counting/responses_input_items.h"
#include "support/ports.h"
#include "unit/context/count_test_fixture.h"

namespace vellumo::context {
namespace {

using nlohmann::ordered_json;
using namespace std::chrono_literals;

constexpr char kKey[] = "engine-key-0123";

// The "error " prefix keeps an error text from being taken for a count when the two are compared
// as strings.
std::string describe(const Result<std::uint64_t>& count) {
  return count ? std::to_string(*count) : "error " + count.error();
}

class ExactCountTest : public CountTest {
 protected:
  std::string count(std::string base_url, std::optional<std::string> key,
                    std::chrono::milliseconds timeout = Timing{}.exact_input_count) {
    // run() blocks until the coroutine has ended, so the client and the shared request outlive the
    // count that uses them.
    return describe(run(count_input_tokens_exact(client(), std::move(base_url), std::move(key),
                                                 kChatRequest, timeout)));
  }
};

// The scenario scripts the engine's answers for each route. With `keyed` set, the engine and the
// caller are both given kKey. `asked` lists the paths in the order the engine must see them.
struct ExactCase {
  const char* name;
  ordered_json scenario;
  bool keyed;
  std::string expected;
  std::vector<std::string> asked;
};

// The parameter interface is added to the fixture as a second base, because TestWithParam would
// bring in a second ::testing::Test beside the one from CountTest.
class ExactCounts : public ExactCountTest, public ::testing::WithParamInterface<ExactCase> {};

TEST_P(ExactCounts, AnswerTheCountOrAPlainErrorText) {
  const ExactCase& test = GetParam();
  ordered_json scenario = test.scenario;
  if (test.keyed) scenario["api_key"] = kKey;
  start_engine(scenario);
  EXPECT_EQ(count(engine_url("/v1"), test.keyed ? std::optional<std::string>(kKey) : std::nullopt),
            test.expected);
  std::vector<std::string> asked;
  for (const auto& request : engine_requests()) asked.push_back(request.target);
  // Comparing the whole list also catches an extra request, such as a fallback tried where the
  // case allows none.
  EXPECT_EQ(asked, test.asked);
}

const std::vector<std::string> kChatOnly = {"/v1/chat/completions/input_tokens"};
const std::vector<std::string> kWithFallback = {"/v1/chat/completions/input_tokens",
                                                "/v1/responses/input_tokens"};

// The first case answers 4294967296, one more than 32 bits can hold, and it comes back whole; a
// count of zero is an invalid response. A 404 or 405 from the chat route leads to the Responses
// route when there is no key, and the answer there, count or error, is the result. With a key the
// 404 is returned at once, and a 503 is returned without a fallback. The keyed_count case scripts
// no answer, and the test engine then counts 3 for kChatRequest.
INSTANTIATE_TEST_SUITE_P(
    Exact, ExactCounts,
    ::testing::Values(ExactCase{"count_beyond_32_bits",
                                {{"input_token_answers", {{{"input_tokens", 4294967296ull}}}}},
                                false,
                                "4294967296",
                                kChatOnly},
                      ExactCase{"zero",
                                {{"input_token_answers", {{{"input_tokens", 0}}}}},
                                false,
                                "error invalid_response",
                                kChatOnly},
                      ExactCase{"not_json",
                                {{"input_token_answers", {{{"body", "[5"}}}}},
                                false,
                                "error invalid_response",
                                kChatOnly},
                      ExactCase{"refused",
                                {{"input_token_answers", {{{"status", 503}}}}},
                                false,
                                "error http:503",
                                kChatOnly},
                      ExactCase{"no_chat_endpoint",
                                {{"input_token_answers", {{{"status", 405}}}},
                                 {"responses_input_token_answers", {{{"input_tokens", 11}}}}},
                                false,
                                "11",
                                kWithFallback},
                      ExactCase{"fallback_refused",
                                {{"input_token_answers", {{{"status", 404}}}},
                                 {"responses_input_token_answers", {{{"status", 404}}}}},
                                false,
                                "error http:404",
                                kWithFallback},
                      ExactCase{"keyed_no_chat_endpoint",
                                {{"input_token_answers", {{{"status", 404}}}}},
                                true,
                                "error http:404",
                                kChatOnly},
                      ExactCase{"keyed_count", ordered_json::object(), true, "3", kChatOnly}),
    [](const auto& test_case) { return std::string(test_case.param.name); });

TEST_F(ExactCountTest, AsksTheBaseWithoutItsTrailingSlashesAndFallsBackWithoutCredential) {
  start_engine({{"input_token_answers", {{{"status", 404}}}}});
  // Both trailing slashes must go, or the first recorded target would hold extra ones. Just the
  // chat route is scripted to fail, so the 3 comes from the Responses route.
  EXPECT_EQ(count(engine_url("/v1//"), std::nullopt), "3");

  const auto requests = engine_requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].target, "/v1/chat/completions/input_tokens");
  EXPECT_EQ(requests[0].body, to_compact(kChatRequest));
  EXPECT_EQ(requests[1].target, "/v1/responses/input_tokens");
  // The fallback sends the request converted to Responses input items, while the chat route gets
  // it unchanged.
  EXPECT_EQ(requests[1].body, to_compact(to_responses_input_items(kChatRequest)));
  EXPECT_FALSE(requests[1].headers.contains("authorization"));
}

TEST_F(ExactCountTest, SendsTheKeyAsBearerToken) {
  // The engine is started with the same key, so a count of 3 shows that it took the key; the
  // header check then pins its exact form.
  start_engine({{"api_key", kKey}});
  EXPECT_EQ(count(engine_url("/v1"), kKey), "3");
  EXPECT_EQ(engine_requests().at(0).headers.at("authorization"), std::string("Bearer ") + kKey);
}

TEST_F(ExactCountTest, NoReplyInTimeIsTransport) {
  // The reply is held back for 5000 ms and the count gives up after 200 ms, so the 5 is not seen.
  // A time-out has the same text as a failed connection.
  start_engine({{"input_token_answers", {{{"input_tokens", 5}, {"delay_ms", 5000}}}}});
  EXPECT_EQ(count(engine_url("/v1"), std::nullopt, 200ms), "error transport");
}

TEST_F(ExactCountTest, AnEngineThatCannotBeReachedIsTransport) {
  // No engine runs in this test, and engine_url() needs a started one for its port, so the base is
  // put together here.
  const std::string base =
      "http://127.0.0.1:" + std::to_string(testing::ephemeral_loopback_port()) + "/v1";
  EXPECT_EQ(count(base, std::nullopt), "error transport");
}

TEST_F(ExactCountTest, TheStepCountIsTheCountWithoutKey) {
  start_engine({{"api_key", kKey}});
  // This call takes no key, so an engine that demands one answers 401, which is returned as the
  // error. The last argument is the optional executor for the body's work, left empty here.
  const auto counted = run(count_input_tokens_for_step(client(), engine_url("/v1"), kChatRequest,
                                                       Timing{}.exact_input_count, std::nullopt));
  EXPECT_EQ(describe(counted), "error http:401");
  EXPECT_FALSE(engine_requests().at(0).headers.contains("authorization"));
}

// The body's work handed to an executor whose one thread the test holds: the count waits for it
// there, and the io threads serve other work meanwhile.
TEST_F(ExactCountTest, TheBodyWorkWaitsOnItsExecutorWhileTheIoThreadsServe) {
  start_engine({{"input_token_answers", {{{"status", 404}}}}});
  boost::asio::io_context pool;
  // Without the guard, run() would return as soon as the queue was empty, and work posted later by
  // the count would find no thread.
  auto keep_running = boost::asio::make_work_guard(pool);
  std::promise<void> release;
  // Queued before the thread starts, this handler runs first and keeps the pool's one thread busy
  // until the promise is set.
  boost::asio::post(pool, [held = release.get_future()]() mutable { held.wait(); });
  std::size_t ran = 0;
  std::thread pool_thread([&] { ran = pool.run(); });

  // The count's first steps run on its strand before a later post there: once the post has
  // run, the count waits for its body's text.
  const auto strand = boost::asio::make_strand(executor());
  auto counted = boost::asio::co_spawn(
      strand,
      count_input_tokens_for_step(client(), engine_url("/v1"), kChatRequest,
                                  Timing{}.exact_input_count, pool.get_executor()),
      boost::asio::use_future);
  boost::asio::post(strand, boost::asio::use_future).get();
  // EXPECT and not ASSERT: leaving the test at this point would destroy a joinable thread, which
  // ends the process.
  EXPECT_TRUE(engine_requests().empty()) << "nothing is sent before the body's text is written";

  // The release must come before counted.get(), which would otherwise wait for a body that the
  // held thread cannot write.
  release.set_value();
  EXPECT_EQ(describe(counted.get()), "3");
  // Dropping the guard lets run() return once its queue is empty. After the join, `ran` can be
  // read without a race.
  keep_running.reset();
  pool_thread.join();
  // run() returns how many handlers it ran. The holding handler is one of them, so the body's work
  // shows as a number above 1.
  EXPECT_GT(ran, 1u) << "the body work ran elsewhere";
  const auto requests = engine_requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].body, to_compact(kChatRequest));
  EXPECT_EQ(requests[1].body, to_compact(to_responses_input_items(kChatRequest)));
}

}  // namespace
}  // namespace vellumo::context
