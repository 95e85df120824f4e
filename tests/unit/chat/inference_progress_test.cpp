// Progress of a non-streaming request read from a real llama-server log file: the prefill
// samples, the estimated time to go, the slot release, and a log replaced by a shorter one;
// the BrambleDex runner's tail reopened when the request is sent again.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "base/clock.h"
#include "chat/chat_request.h"
#include "chat/forwarding/inference_progress.h"
#include "chat/forwarding/live_progress.h"
#include "chat/forwarding/llama_log_progress.h"
#include "core/runtime_state.h"
#include "engines/brambledex_log_path.h"
#include "support/temp_app_data.h"
#include "support/test_state.h"

namespace vellumo::chat {
namespace {

// Drives two log followers by appending text to a file on disk and reading it back through the
// production readers, with no engine running. The llama tests hold a LlamaLogProgress by value and
// call read_llama_log_progress after appending, which updates its sample and prefill_finished;
// nonstream_progress_text turns those into the displayed line. The runner tests work one level
// higher, through ProgressTracker, and check the message that lands in the inference log. Order
// matters in both: a tail must be opened before the lines it is meant to see are written. The last
// two tests feed in plain values and use no file.
constexpr char kStart[] = "slot launch_slot_: id  0 | task 7 | processing task\n";
constexpr char kRelease[] = "slot      release: id  0 | task 7 | stop processing: n_tokens = 9\n";

// The token count is derived as progress times 1000, so 0.25 gives n_tokens = 250. The rate that
// ends the line is fixed at 250.0, whatever `seconds` says. std::to_string writes six decimals, so
// the progress appears as 0.250000.
std::string progress_line(double progress, double seconds) {
  return "slot print_timing: id  0 | task 7 | prompt processing, n_tokens = " +
         std::to_string(static_cast<int>(progress * 1000)) + ", progress = " +
         std::to_string(progress) + ", t = " + std::to_string(seconds) + " s / 250.0\n";
}

class LlamaLogProgressTest : public vellumo::testing::TempAppDataTest {
 protected:
  void SetUp() override {
    TempAppDataTest::SetUp();
    path_ = root() / "engine.log";
    // Truncating creates the file with old content in it, so a tail opened later has something it
    // must pass over.
    write("earlier run\n", std::ios::trunc);
  }
  void TearDown() override {
    std::filesystem::remove(path_);
    TempAppDataTest::TearDown();
  }
  void write(const std::string& text, std::ios::openmode mode = std::ios::app) {
    std::ofstream(path_, std::ios::binary | mode) << text;
  }
  LlamaLogProgress open() {
    auto tail = open_llama_log_progress(path_);
    // EXPECT rather than ASSERT, because a fatal assertion needs a function that returns void.
    EXPECT_TRUE(tail.has_value());
    return std::move(*tail);
  }

  std::filesystem::path path_;
};

struct EtaCase {
  const char* name;
  double first_progress, first_seconds, second_progress, second_seconds;
  std::optional<std::uint64_t> eta;
};

class EtaTest : public LlamaLogProgressTest, public ::testing::WithParamInterface<EtaCase> {};

TEST_P(EtaTest, EstimatesTheTimeLeftFromTwoSamples) {
  LlamaLogProgress tail = open();
  write(kStart);
  write(progress_line(GetParam().first_progress, GetParam().first_seconds));
  // Reading between the two writes puts the samples in separate reads, so the estimate depends on
  // what the tail keeps from one read to the next.
  read_llama_log_progress(tail);
  write(progress_line(GetParam().second_progress, GetParam().second_seconds));
  read_llama_log_progress(tail);
  ASSERT_TRUE(tail.sample);
  EXPECT_DOUBLE_EQ(tail.sample->percent, GetParam().second_progress * 100);
  EXPECT_EQ(tail.sample->eta_seconds, GetParam().eta);
}

// First case: progress rises by 0.2 in 4 seconds, or 0.05 a second, so the remaining 0.6 takes 12
// seconds. The second pair makes the same gain in 3 seconds and gets no estimate, which places the
// shortest accepted gap above 3 and at most 4 seconds. The third pair is 6 seconds apart, but
// nothing is left to estimate.
INSTANTIATE_TEST_SUITE_P(
    Samples, EtaTest,
    ::testing::Values(EtaCase{"twenty_to_forty_in_four_seconds", 0.2, 2.0, 0.4, 6.0, 12},
                      EtaCase{"three_seconds_apart", 0.2, 2.0, 0.4, 5.0, std::nullopt},
                      EtaCase{"at_one_hundred_percent", 0.2, 2.0, 1.0, 8.0, std::nullopt}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(LlamaLogProgressTest, OnlyLinesWrittenAfterOpeningCountAndReleaseFinishesPrefill) {
  write(kStart);
  write(progress_line(0.5, 1.0));
  // Opened after a complete start and progress pair, so the 50% sample already in the file must
  // stay unseen.
  LlamaLogProgress tail = open();
  read_llama_log_progress(tail);
  EXPECT_FALSE(tail.sample);
  write(kStart);
  write(progress_line(0.25, 1.0));
  read_llama_log_progress(tail);
  ASSERT_TRUE(tail.sample);
  // The 4600 ms are cut to whole seconds, not rounded: 4s, not 5s.
  EXPECT_EQ(nonstream_progress_text(tail.sample, tail.prefill_finished, 4'600),
            "Engine prefill 25% • 250 evaluated tokens • 250.0 tok/s • non-stream • 4s elapsed");
  write(kRelease);
  read_llama_log_progress(tail);
  EXPECT_TRUE(tail.prefill_finished);
  EXPECT_EQ(nonstream_progress_text(std::nullopt, true, 12'000),
            "Engine prefill finished • non-stream response pending • 12s elapsed");
}

TEST_F(LlamaLogProgressTest, LogReplacedByAShorterOneGivesNoProgressAndNoError) {
  write(std::string(200, 'x'));
  write("\n");
  LlamaLogProgress tail = open();
  // The tail was opened behind 213 bytes: 12 from SetUp, 200 of filler and a newline. The new file
  // starts with one byte and ends at 168, so it never grows back to the old position, and the
  // valid lines in it must not be reported.
  write("x", std::ios::trunc);
  read_llama_log_progress(tail);
  write(kStart);
  write(progress_line(0.5, 1.0));
  read_llama_log_progress(tail);
  EXPECT_FALSE(tail.sample);
  EXPECT_FALSE(tail.prefill_finished);
  EXPECT_EQ(nonstream_progress_text(tail.sample, tail.prefill_finished, 999),
            "Non-stream response pending • 0s elapsed");
}

// A non-streaming BrambleDex request on the single-slot runner, alone in flight, following the
// runner's real log in the test's LOCALAPPDATA.
class RunnerTailTest : public vellumo::testing::TempAppDataTest {
 protected:
  void SetUp() override {
    TempAppDataTest::SetUp();
    state_ = std::make_shared<core::RuntimeState>(vellumo::testing::with_request_queue());
    state_->active_requests.store(1);
    // The path is looked up only after the base SetUp, because it depends on the LOCALAPPDATA that
    // the base class redirects.
    log_ = engines::brambledex_log_path().value();
    std::filesystem::create_directories(log_.parent_path());
    write("earlier run\n");
    request_.state = state_;
    request_.request_id = "req-1";
    request_.backend.mode = core::ConfiguredMode::from_text("brambledex");
    request_.start = system_clock().monotonic_now();
  }
  void write(const std::string& text) {
    std::ofstream(log_, std::ios::binary | std::ios::app) << text;
  }
  static std::string record(int task, const std::string& members) {
    return R"({"event":"brambledex_progress","task":)" + std::to_string(task) + "," + members +
           "}\n";
  }
  // The message of one progress update.
  std::string update(ProgressTracker& tracker) {
    // Fresh metrics for each update, so figures cannot carry over from an earlier one; what
    // persists lies in the tracker. The newest entry of the log ring is the update's message.
    core::InferenceMetrics metrics;
    tracker.update_request_progress(request_, metrics);
    return state_->inference_log
        .with([](core::InferenceLogRing& ring) { return ring.copy_entries().back().message; })
        .value();
  }

  boost::asio::io_context io_;
  std::shared_ptr<core::RuntimeState> state_;
  std::filesystem::path log_;
  ChatRequest request_;
};

TEST_F(RunnerTailTest, AReopenedTailReadsOnlyWhatTheRunnerWritesAfterwards) {
  // Opened before the first record is written; the runner's lines for task 3 would otherwise count
  // as old content.
  ProgressTracker tracker = ProgressTracker::open(request_, io_.get_executor());
  ASSERT_TRUE(tracker.has_source());
  write(record(3, R"("phase":"start")"));
  write(record(3, R"("phase":"decode","prompt":1000,"processed":1000,"reused":100,)"
                  R"("elapsed_ms":4000,"rate":225.5,"generated":12,"decode_rate":30.5)"));
  EXPECT_EQ(update(tracker), "Engine generation: 12 tokens, 30.5 tok/s");
  tracker.reopen_runner_tail(request_);
  // Nothing was written since the reopening, so the 12 generated tokens of task 3 are gone and the
  // display starts over at 0%.
  EXPECT_EQ(update(tracker), "Engine prefill 0%: 0 tokens ready");
  write(record(4, R"("phase":"start")"));
  write(record(4, R"("phase":"prefill","prompt":1000,"processed":400,"reused":100,)"
                  R"("elapsed_ms":1500,"rate":200)"));
  // 400 of 1000 prompt tokens make 40%; the 100 reused tokens are not taken off the 400.
  EXPECT_EQ(update(tracker), "Engine prefill 40%: 400 tokens ready, 200.0 tok/s");
}

TEST(BrambledexProgress, FinalFiguresCarryCompletionAndMarkRatesFinal) {
  engine::EngineLiveMetrics live;
  live.native = engine::NativeProgressDetail{.prefill_rate_valid = true, .prefill_rate = 300,
                                             .decode_rate_valid = true, .decode_rate = 25,
                                             .prompt_tokens = 90, .reused_tokens = 30,
                                             .new_tokens = 60, .done = false};
  live.decode = engine::DecodeProgress{.tokens = 12, .tokens_per_second = 25};
  core::InferenceMetrics metrics;
  apply_brambledex_progress(metrics, live);
  EXPECT_EQ(metrics.prompt_tokens, 90u);
  EXPECT_EQ(metrics.evaluated_prompt_tokens, 60u);
  EXPECT_EQ(metrics.prompt_tokens_per_second, 300.0);
  // While `done` is false the 12 decoded tokens stay out of the completion count, although the
  // decode progress already holds them.
  EXPECT_FALSE(metrics.completion_tokens);
  live.native->done = true;
  apply_brambledex_progress(metrics, live);
  EXPECT_EQ(metrics.completion_tokens, 12u);
  // 90 prompt tokens, reused ones included, plus 12 completion tokens.
  EXPECT_EQ(metrics.total_tokens, 102u);
  EXPECT_EQ(metrics.completion_tokens_per_second, 25.0);
  EXPECT_EQ(metrics.native_rates_final, true);
}

TEST(FormatF64Fixed, WritesOneDecimalAndTheEstimateMark) {
  struct Case {
    bool estimated;
    double rate;
    const char* expected;
  };
  // Rounding may carry into a new digit: 99.96 becomes 100.0. A rate of zero is still written out,
  // not left blank.
  const Case cases[] = {
      {false, 12.345, ", 12.3 tok/s"},
      {true, 12.345, ", ~12.3 tok/s"},
      {false, 7.0, ", 7.0 tok/s"},
      {false, 0.0, ", 0.0 tok/s"},
      {true, 99.96, ", ~100.0 tok/s"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(format_f64_fixed(c.estimated, c.rate), c.expected);
  }
}


}  // namespace
}  // namespace vellumo::chat
