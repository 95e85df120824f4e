// The native retry of an echoed reply against the test engine: the loopback rule, the slot
// wait, the exact count against the window and the request it sends.
#include "context/echo_guard/archive_echo_retry.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "context/echo_guard/archive_echo_texts.h"
#include "unit/context/echo_guard/archive_echo_fixture.h"

namespace vellumo::context {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;
using namespace std::chrono_literals;

TEST(ArchiveRetryBudget, CountsFitUpToTheWindowExactly) {
  EXPECT_TRUE(archive_retry_fits(60416, 4096, 65536));
  EXPECT_FALSE(archive_retry_fits(60417, 4096, 65536));
  EXPECT_FALSE(archive_retry_fits(0, 0, 65536));
  EXPECT_FALSE(archive_retry_fits(std::numeric_limits<std::uint64_t>::max(), 1, 65536));
}

TEST(ArchiveRetrySlots, AreAskedAtTheEngineRootOrAtTheRunnersBase) {
  EXPECT_EQ(archive_slots_url("http://127.0.0.1:11436/v1"), "http://127.0.0.1:11436/slots");
  EXPECT_EQ(archive_slots_url(kBrambleDexBase), "http://127.0.0.1:51436/v1/slots");
}

class ArchiveRetryTest : public ArchiveEchoTest {
 protected:
  ArchiveRetryRequest retry_to(std::string base) {
    ArchiveRetryRequest retry;
    retry.request_id = "req-000001";
    retry.http = shared_client();
    retry.base_url = std::move(base);
    retry.body = {{"model", "tiny"},
                  {"messages", json::array({{{"role", "user"}, {"content", "go on"}}})},
                  {"stream", true}};
    retry.body = *append_discarded_attempt_notice(retry.body);
    retry.output_reserve = 4096;
    retry.context_window = 65536;
    retry.timing.slot_idle = 300ms;
    retry.timing.slot_poll = 20ms;
    return retry;
  }

  // The retry's error text, or "status <n>" of the engine's answer.
  std::string outcome(ArchiveRetryRequest retry) { return run(describe(std::move(retry))); }

  static boost::asio::awaitable<std::string> describe(ArchiveRetryRequest retry) {
    auto answer = co_await wait_native_slot_idle(std::move(retry));
    co_return answer ? "status " + std::to_string(answer->head.status) : answer.error();
  }
};

TEST_F(ArchiveRetryTest, OnlyThePlainLoopbackEngineIsAsked) {
  start_engine({});
  const std::string port = std::to_string(std::stoi(engine_base().substr(17)));
  struct Case {
    std::string base;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"http://localhost:" + port + "/v1", "non-local archive retry refused"},
      {"https://127.0.0.1:" + port + "/v1", "non-local archive retry refused"},
      {"http://user:secret@127.0.0.1:" + port + "/v1", "non-local archive retry refused"},
      {"127.0.0.1 v1", "invalid local backend"},
      {std::string(kBrambleDexBase), "missing original runtime generation"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(outcome(retry_to(c.base)), c.error) << c.base;
  }
  EXPECT_TRUE(engine_targets().empty());
}

TEST_F(ArchiveRetryTest, SlotsThatNeverShowIdleTimeOut) {
  start_engine({{"slots_body", "[]"}});
  EXPECT_EQ(outcome(retry_to(engine_base())),
            "native slot did not become idle after archive cancellation");
  const auto targets = engine_targets();
  ASSERT_GE(targets.size(), 2u);
  for (const auto& target : targets) EXPECT_EQ(target, "GET /slots");
}

TEST_F(ArchiveRetryTest, ACountThatFitsSendsTheRetryAfterTheSlotWait) {
  start_engine({{"input_tokens", 60416}});
  EXPECT_EQ(outcome(retry_to(engine_base())), "status 200");
  const auto requests = engine_requests();
  ASSERT_EQ(engine_targets(),
            (std::vector<std::string>{"GET /slots", "POST /v1/chat/completions/input_tokens",
                                      "POST /v1/chat/completions"}));
  const json sent = json::parse(requests.back().body);
  EXPECT_TRUE(
      sent["messages"].back()["content"].get<std::string>().ends_with(kDiscardedAttemptNotice));
}

TEST_F(ArchiveRetryTest, ACountOneTokenOverTheWindowIsRefused) {
  start_engine({{"input_tokens", 60417}});
  EXPECT_EQ(outcome(retry_to(engine_base())), "archive retry context budget exceeded");
  EXPECT_EQ(engine_targets(),
            (std::vector<std::string>{"GET /slots", "POST /v1/chat/completions/input_tokens"}));
}

TEST_F(ArchiveRetryTest, CountFailuresHaveTheirTexts) {
  start_engine({{"input_token_answers",
                 ordered_json::array({{{"status", 500}}, {{"status", 200}, {"body", "{}"}}})}});
  EXPECT_EQ(outcome(retry_to(engine_base())), "archive retry tokenizer rejected");
  EXPECT_EQ(outcome(retry_to(engine_base())), "missing exact input count");
}

}  // namespace
}  // namespace vellumo::context
