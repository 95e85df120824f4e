// The Fenn4 progress watcher against a scripted /metrics endpoint on loopback: which base URLs
// start it, the prefill and generation entries it writes, and the three ways it ends (the
// engine idle again after activity, a second request in flight, its handle dropped).
#include "engines/fenn4_progress.h"

#include <gtest/gtest.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/http_client/http_client.h"
#include "core/inference_log/inference_log_entry.h"
#include "core/runtime_state.h"
#include "fakes/scripted_http_server.h"
#include "support/eventually.h"
#include "support/test_state.h"

namespace vellumo::engines {
namespace {

namespace http = boost::beast::http;
using nlohmann::json;
using vellumo::testing::json_answer;
using vellumo::testing::ScriptedAnswer;
using vellumo::testing::ScriptedHttpServer;
using vellumo::testing::eventually;

// Runs the watcher on a real io_context thread against a scripted loopback server and reads its
// results from the inference log in the shared state. A test scripts the /metrics answers, starts
// the watcher and waits until it has ended or has written an entry. The end is seen from the share
// count of the state, which the watcher holds while it lives. The answer builders and the start
// time of the request belong together, since the elapsed seconds in an answer decide whether it is
// about this request.
ScriptedAnswer live(json counters) { return json_answer({{"live", std::move(counters)}}); }

json reading(std::uint64_t prompt_read) {
  return {{"queued", 0},         {"state", "reading"},          {"prompt_total", 3200},
          {"prompt_read", prompt_read}, {"prefill_tok_s_mean", 400}, {"elapsed_s", 3}};
}

// The mean speed is 0 here, so the expected 12.5 tokens per second can come only from tok_s.
const json kGenerating = {{"queued", 0},      {"state", "generating"}, {"prompt_total", 3200},
                          {"generated", 42},  {"tok_s_mean", 0},       {"tok_s", 12.5},
                          {"max_tokens", 512}, {"elapsed_s", 3.5}};
const json kIdle = {{"queued", 0}, {"state", "idle"}};

class Fenn4ProgressTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The thread can start before there is any work, because work_ keeps run() from returning.
    thread_ = std::thread([this] { io_.run(); });
    core::RuntimeStateInit init;
    init.http = HttpClient::create(io_.get_executor()).value();
    state_ =
        std::make_shared<core::RuntimeState>(vellumo::testing::with_request_queue(std::move(init)));
    // Stands for the watched request itself; a count of 2 would end the watcher.
    state_->active_requests = 1;
  }

  void TearDown() override {
    // The order matters: dropping the handle aborts the watcher, the wait lets it give back its
    // share of the state, and only then are the state released and the thread stopped. Stopping
    // io_ first would leave the watcher no thread on which to finish.
    watch_.reset();
    ASSERT_TRUE(watcher_ended());
    state_.reset();
    io_.stop();
    thread_.join();
  }

  // A request that started four seconds ago, for `base_url`.
  Fenn4ProgressRequest request(std::string base_url, std::string mode = "fenn4") const {
    return {.backend = {.mode = core::ConfiguredMode::from_text(mode),
                        .base_url = std::move(base_url)},
            .request_id = "req-1",
            .model = "fenn4_120b",
            .stream = true,
            .context_window = 65536,
            .output_limit = std::nullopt,
            .start = system_clock().monotonic_now() - std::chrono::seconds{4}};
  }

  std::string base_url() const {
    return "http://127.0.0.1:" + std::to_string(server_.port()) + "/v1";
  }

  void start(std::vector<ScriptedAnswer> answers) {
    // Scripted before the watcher starts, so that its first poll gets the first answer of the list
    // and not the idle answer the server was built with.
    server_.script(http::verb::get, "/metrics", std::move(answers));
    Timing timing;
    // A short poll interval lets a list of answers be used up quickly.
    timing.fenn4_progress_poll = std::chrono::milliseconds{10};
    auto watch = start_fenn4_progress(state_, request(base_url()), io_.get_executor(), timing);
    ASSERT_TRUE(watch.has_value());
    watch_.emplace(std::move(*watch));
  }

  std::optional<core::InferenceLogEntry> entry(const std::string& stage) {
    // The entries are copied out under the lock and searched afterwards, so the watcher can go on
    // writing meanwhile.
    const auto entries = state_->inference_log
                             .with([](core::InferenceLogRing& ring) { return ring.copy_entries(); })
                             .value();
    for (const auto& found : entries) {
      if (found.request_id == "req-1" && found.stage == stage) {
        return found;
      }
    }
    return std::nullopt;
  }

  // The watcher holds a share of the state while it lives.
  bool watcher_ended() {
    // A count of 1 means that only the fixture's own share is left. A test that kept another copy
    // of state_ would make this wait fail.
    return eventually([this] { return state_.use_count() == 1; });
  }

  boost::asio::io_context io_;
  // Declared after io_, from whose executor it is built.
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_{
      io_.get_executor()};
  std::thread thread_;
  std::shared_ptr<core::RuntimeState> state_;
  ScriptedHttpServer server_{{{{http::verb::get, "/metrics"}, {live(kIdle)}}}};
  std::optional<Fenn4ProgressWatch> watch_;
};

struct UrlCase {
  const char* name;
  const char* mode;
  const char* base_url;
  bool starts;
};

void PrintTo(const UrlCase& c, std::ostream* os) { *os << c.name; }

class Fenn4WatcherUrlTest : public Fenn4ProgressTest,
                            public ::testing::WithParamInterface<UrlCase> {};

TEST_P(Fenn4WatcherUrlTest, OnlyAFenn4LoopbackHttpUrlStartsAWatcher) {
  const UrlCase& c = GetParam();
  // Only the decision to start is checked. The handle is dropped at the end of the test, which
  // aborts a started watcher, and TearDown waits for it.
  auto watch = start_fenn4_progress(state_, request(c.base_url, c.mode), io_.get_executor(), {});
  EXPECT_EQ(watch.has_value(), c.starts);
}

INSTANTIATE_TEST_SUITE_P(
    Urls, Fenn4WatcherUrlTest,
    ::testing::Values(UrlCase{"Loopback", "fenn4", "http://127.0.0.1:9/v1", true},
                      UrlCase{"LocalhostAnyPort", "fenn4", "http://localhost:9999/v1", true},
                      UrlCase{"Https", "fenn4", "https://127.0.0.1:8132/v1", false},
                      UrlCase{"UserName", "fenn4", "http://me@127.0.0.1:8132/v1", false},
                      UrlCase{"Password", "fenn4", "http://:pw@127.0.0.1:8132/v1", false},
                      UrlCase{"NetworkAddress", "fenn4", "http://192.168.1.5:8132/v1", false},
                      UrlCase{"Ipv6Loopback", "fenn4", "http://[::1]:8132/v1", false},
                      UrlCase{"NotAUrl", "fenn4", "127.0.0.1:8132", false},
                      UrlCase{"OtherMode", "external", "http://127.0.0.1:8132/v1", false}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(Fenn4ProgressTest, PrefillThenGenerationAreReportedAndIdleAfterActivityEndsIt) {
  // The first idle answer must not end the watcher, as nothing has been active yet; the second one
  // does.
  start({live(kIdle), live(reading(1200)), live(kGenerating), live(kIdle)});
  ASSERT_TRUE(watcher_ended());

  const auto prefill = entry("prefill");
  ASSERT_TRUE(prefill);
  EXPECT_EQ(prefill->level, core::LogLevel::running);
  // 1200 of 3200 tokens is 37.5 percent. The 2000 tokens left at 400 per second give the 5 seconds
  // checked below.
  EXPECT_EQ(prefill->message, "Fenn4 prefill 37.5% - 1200/3200 prompt tokens");
  EXPECT_EQ(prefill->model, "fenn4_120b");
  EXPECT_EQ(prefill->context_window, 65536U);
  EXPECT_EQ(prefill->metrics.prefill_eta_seconds, 5U);
  EXPECT_EQ(prefill->metrics.prefill_elapsed_ms, 3000U);
  EXPECT_EQ(prefill->metrics.prefill_processed_tokens, 1200U);
  EXPECT_EQ(prefill->metrics.prompt_tokens, 3200U);

  const auto generation = entry("generation");
  ASSERT_TRUE(generation);
  EXPECT_EQ(generation->message, "Fenn4 generating - 42 measured output tokens");
  EXPECT_EQ(generation->metrics.completion_tokens, 42U);
  // 3200 prompt tokens plus 42 generated ones.
  EXPECT_EQ(generation->metrics.total_tokens, 3242U);
  EXPECT_EQ(generation->metrics.completion_tokens_per_second, 12.5);
  EXPECT_EQ(generation->metrics.max_output_tokens, 512U);
  EXPECT_FALSE(generation->metrics.prefill_progress_percent);
  // One request per scripted answer: polling stopped at the second idle.
  EXPECT_EQ(server_.requests_to("/metrics").size(), 4U);
}

struct IgnoredCase {
  const char* name;
  json counters;
  const char* message;  // of the prefill entry; none: no entry
};

void PrintTo(const IgnoredCase& c, std::ostream* os) { *os << c.name; }

class Fenn4AnswerTest : public Fenn4ProgressTest,
                        public ::testing::WithParamInterface<IgnoredCase> {};

// Each answer is followed by one that ends the watcher after activity; the entry shows what the
// first answer gave.
TEST_P(Fenn4AnswerTest, AnswersNotAboutThisRequestAreSkipped) {
  start({live(GetParam().counters), live(kGenerating), live(kIdle)});
  ASSERT_TRUE(watcher_ended());
  const auto prefill = entry("prefill");
  if (GetParam().message == nullptr) {
    // The streamed message is evaluated only when the check fails, which is when prefill holds an
    // entry.
    EXPECT_FALSE(prefill) << prefill->message;
  } else {
    ASSERT_TRUE(prefill);
    EXPECT_EQ(prefill->message, GetParam().message);
  }
}

json with(json counters, const char* key, json value) {
  // The counters come in by value, so the caller's object stays as it was. A nullptr value becomes
  // JSON null, which leaves the key present in the NoElapsed case.
  counters[key] = std::move(value);
  return counters;
}

// The request began four seconds ago, so 10 elapsed seconds must belong to an earlier one, while
// the usual 3 fit. Reading 3300 of 3200 tokens still gives an entry, but without a percentage.
INSTANTIATE_TEST_SUITE_P(
    Answers, Fenn4AnswerTest,
    ::testing::Values(
        IgnoredCase{"ReadMoreThanTotal", reading(3300),
                    "Fenn4 prefill - awaiting first measured prompt chunk"},
        IgnoredCase{"EarlierRequestsElapsed", with(reading(1200), "elapsed_s", 10), nullptr},
        IgnoredCase{"RequestQueuedInsideTheEngine", with(reading(1200), "queued", 1), nullptr},
        IgnoredCase{"UnknownState", with(reading(1200), "state", "warming"), nullptr},
        IgnoredCase{"NoElapsed", with(reading(1200), "elapsed_s", nullptr), nullptr}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(Fenn4ProgressTest, ASecondRequestInFlightEndsIt) {
  start({live(reading(1200))});
  // Waiting for the entry proves that the watcher was at work before the count changes, so its end
  // is due to the second request.
  ASSERT_TRUE(eventually([this] { return entry("prefill").has_value(); }));
  state_->active_requests = 2;
  EXPECT_TRUE(watcher_ended());
}

TEST_F(Fenn4ProgressTest, DroppingTheHandleAbortsIt) {
  start({live(reading(1200))});
  ASSERT_TRUE(eventually([this] { return entry("prefill").has_value(); }));
  // The scripted answer still says reading and one request is active, so only the dropped handle
  // can end the watcher.
  watch_.reset();
  EXPECT_TRUE(watcher_ended());
}

}  // namespace
}  // namespace vellumo::engines
