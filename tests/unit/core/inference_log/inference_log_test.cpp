// The inference log: stamping, the side records, the ring, the window event and the commands.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <latch>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "api/routes/token_usage_ledger.h"
#include "base/clock.h"
#include "base/json_write.h"
#include "core/async_runtime.h"
#include "core/inference_log/inference_log.h"
#include "core/inference_log/inference_log_commands.h"
#include "core/runtime_state.h"
#include "gpu/vgpu_settings_file.h"
#include "gpu/vgpu_settings_state.h"
#include "support/file_text.h"
#include "support/recording_event_sink.h"
#include "support/temp_app_data.h"
#include "support/test_state.h"

namespace vellumo::core {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using vellumo::testing::read_text;
using vellumo::testing::RecordingEventSink;

// Milliseconds, the unit of the entries' timestampMs. The same number appears literally in the
// expected lines below, so both have to change together.
constexpr std::uint64_t kNow = 1'718'000'000'123;

std::vector<std::string> lines_of(const fs::path& path) {
  std::vector<std::string> lines;
  // A missing file gives no lines, so the tests can express "nothing was written" as an empty
  // list.
  std::istringstream in(read_text(path).value_or(""));
  for (std::string line; std::getline(in, line);) {
    lines.push_back(line);
  }
  return lines;
}

std::vector<InferenceLogEntry> ring_of(RuntimeState& state) {
  // Copies the entries while with() holds the ring, so a test looks at a snapshot that later
  // pushes do not change. The oldest entry comes first.
  return state.inference_log.with([](InferenceLogRing& ring) { return ring.copy_entries(); })
      .value();
}

// Entries made with the default share the request id "req-1". That matters for running entries,
// where a newer one takes the place of an earlier one, so a test that needs unrelated entries
// passes another id.
InferenceLogEntry entry(LogLevel level, std::string stage, std::string message = "m",
                        std::string request_id = "req-1") {
  return InferenceLogEntry(std::move(request_id), level, std::move(stage), std::move(message));
}

// A state whose answers reach the token-usage ledger and the benchmark samples, the listeners
// start-up registers; their writes run on `blocking`, at once without it.
RuntimeStateInit with_side_records(boost::asio::any_io_executor blocking = {}) {
  return RuntimeStateInit{
      .blocking = std::move(blocking),
      .answer_listeners = {api::token_usage_listener(), gpu::benchmark_listener()}};
}

class InferenceLogTest : public vellumo::testing::TempAppDataTest {
 protected:
  fs::path diagnostics() const { return local_app_data() / "Vellumo" / "diagnostics.jsonl"; }
  fs::path token_usage() const { return local_app_data() / "Vellumo" / "token-usage.jsonl"; }
  // Goes through the real entry point, which assigns the id and the timestamp and writes the side
  // records; an entry built by a test has neither until then.
  void push(InferenceLogEntry e) { push_inference_event(state_, std::move(e), clock_); }

  ManualClock clock_{kNow};
  // Built without a blocking executor, so the side records are written before push() returns and
  // the tests can read the files straight away.
  RuntimeState state_{vellumo::testing::with_request_queue(with_side_records())};
};

TEST(InferenceLogEntryJson, KeysInDeclaredOrderAbsentAndNonFiniteAsNull) {
  InferenceLogEntry e("req-9", LogLevel::success, "response", "Done");
  e.id = 3;
  e.timestamp_ms = 17;
  e.model = "qwen";
  e.stream = false;
  e.status_code = 200;
  e.context_window = 8192;
  e.metrics.engine_attempt = 2;
  e.metrics.prompt_tokens = 120;
  e.metrics.prompt_tokens_per_second = 12.0;
  // JSON has no notation for NaN, so the value must come out as null, just like a rate that was
  // never set.
  e.metrics.completion_tokens_per_second = std::nan("");
  e.metrics.completion_rate_estimated = true;
  e.metrics.native_rates_final = true;
  e.metrics.draft_mean_accepted_length = 1.5;
  // The whole text is compared, which fixes the order of the keys and shows that absent values are
  // written as null and not left out. It also shows a whole-number rate keeping its decimal point,
  // as 12.0.
  EXPECT_EQ(to_compact(inference_log_entry_json(e)),
            R"({"id":3,"timestampMs":17,"requestId":"req-9","level":"success","stage":"response",)"
            R"("message":"Done","model":"qwen","stream":false,"elapsedMs":null,"statusCode":200,)"
            R"("bytes":null,"chunks":null,"ttftMs":null,"contextWindow":8192,"metrics":{)"
            R"("engineAttempt":2,"contextPromptTokens":null,"evaluatedPromptTokens":null,)"
            R"("promptTokens":120,"cachedPromptTokens":null,"completionTokens":null,)"
            R"("totalTokens":null,"promptTokensPerSecond":12.0,"completionTokensPerSecond":null,)"
            R"("promptRateEstimated":false,"completionRateEstimated":true,"nativeRatesFinal":true,)"
            R"("contextUsedPercent":null,"maxOutputTokens":null,"streamedOutputChars":null,)"
            R"("streamedReasoningChars":null,"prefillProgressPercent":null,)"
            R"("prefillProcessedTokens":null,"prefillTokensPerSecond":null,)"
            R"("prefillElapsedMs":null,"prefillEtaSeconds":null,"draftAcceptedTokens":null,)"
            R"("draftGeneratedTokens":null,"draftAcceptancePercent":null,)"
            R"("draftMeanAcceptedLength":1.5}})");
  EXPECT_EQ(InferenceLogEntry::warning("req-1", "s", "t").level, LogLevel::warning);
}

TEST_F(InferenceLogTest, The501stPushDropsTheFirstAndIdsStayContinuous) {
  for (int i = 0; i < 500; ++i) {
    push(entry(LogLevel::info, "api"));
  }
  // After 500 pushes the ring is exactly full and has dropped nothing yet.
  ASSERT_EQ(ring_of(state_).front().id, 1u);
  push(entry(LogLevel::info, "api"));

  const auto ring = ring_of(state_);
  ASSERT_EQ(ring.size(), 500u);
  for (std::size_t i = 0; i < ring.size(); ++i) {
    // Entry 1 is gone, so the ids run from 2 at index 0 to 501 at index 499, without a gap.
    ASSERT_EQ(ring[i].id, i + 2);
  }
  EXPECT_EQ(ring.back().timestamp_ms, kNow);
  // A push also moves the state's time of the last event.
  EXPECT_EQ(state_.last_event_ms.load(), kNow);
}

struct FailureCase {
  const char* name;
  LogLevel level;
  const char* message;
  std::optional<std::uint16_t> status;
  const char* fields;  // the "fields" object of the diagnostic line; none when nothing is written
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name; without it a
// failure would show the raw bytes of the struct.
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

// The first message names RAM_PRESSURE before GPU_COOLING, yet GPU_COOLING is recorded: the order
// of the category table decides, not the position in the text. In the third, lower-case
// "gpu_cooling" is passed over and "engine_timeout" matches. The last two contain a known category
// but have levels that record nothing.
const FailureCase kFailureCases[] = {
    {"ErrorFirstCategoryInTableOrderWins", LogLevel::error, "RAM_PRESSURE then GPU_COOLING", 503,
     R"({"category":"GPU_COOLING","level":"error","request_id":"req-7","stage":"backend","status":503})"},
    {"WarningWithoutCategoryOrStatus", LogLevel::warning, "nothing known", std::nullopt,
     R"({"category":null,"level":"warning","request_id":"req-7","stage":"backend","status":null})"},
    {"CategoryIsCaseSensitive", LogLevel::error, "gpu_cooling engine_timeout", 500,
     R"({"category":"engine_timeout","level":"error","request_id":"req-7","stage":"backend","status":500})"},
    {"InfoWritesNothing", LogLevel::info, "GPU_COOLING", 503, nullptr},
    {"SuccessWritesNothing", LogLevel::success, "GPU_COOLING", 200, nullptr},
};

// GoogleTest builds a new fixture object for each case, so the ring and the state start fresh and
// no case sees the entries of another.
class InferenceLogFailureTest : public InferenceLogTest,
                                public ::testing::WithParamInterface<FailureCase> {};

TEST_P(InferenceLogFailureTest, WarningsAndErrorsRecordARequestFailureWithSortedFields) {
  const FailureCase& c = GetParam();
  InferenceLogEntry e = entry(c.level, "backend", c.message, "req-7");
  e.status_code = c.status;
  push(std::move(e));

  const auto lines = lines_of(diagnostics());
  if (c.fields == nullptr) {
    EXPECT_THAT(lines, ::testing::IsEmpty());
    return;
  }
  ASSERT_EQ(lines.size(), 1u);
  const json record = json::parse(lines[0]);
  EXPECT_EQ(record["event"], "request_failure");
  EXPECT_EQ(record["timestamp_ms"], kNow);
  // Searched in the raw line, because nlohmann::json sorts the keys of what it parses and would
  // hide the order in which they were written.
  EXPECT_NE(lines[0].find(std::string("\"fields\":") + c.fields), std::string::npos) << lines[0];
}

// The case names become part of the test names, so they must be unique and contain only letters
// and digits.
INSTANTIATE_TEST_SUITE_P(Cases, InferenceLogFailureTest, ::testing::ValuesIn(kFailureCases),
                         [](const auto& test) { return std::string(test.param.name); });

struct UsageCase {
  const char* name;
  LogLevel level;
  const char* stage;
  bool rates_estimated;
  const char* line;  // the ledger's one line; none when nothing is appended
};

void PrintTo(const UsageCase& c, std::ostream* os) { *os << c.name; }

// Level and stage must both match: a success of another stage appends nothing, and neither does a
// response with another level. The model is "Unknown" because the entry names none and no model is
// loaded.
const UsageCase kUsageCases[] = {
    {"SuccessfulResponse", LogLevel::success, "response", false,
     R"({"timestampMs":1718000000123,"model":"Unknown","promptTokens":120,)"
     R"("cachedPromptTokens":100,"completionTokens":30,"promptTokensPerSecond":250.5,)"
     R"("completionTokensPerSecond":40.0,"elapsedMs":1500})"},
    {"EstimatedRatesAreLeftOut", LogLevel::success, "response", true,
     R"({"timestampMs":1718000000123,"model":"Unknown","promptTokens":120,)"
     R"("cachedPromptTokens":100,"completionTokens":30,"promptTokensPerSecond":null,)"
     R"("completionTokensPerSecond":null,"elapsedMs":1500})"},
    {"InfoResponse", LogLevel::info, "response", false, nullptr},
    {"RunningResponse", LogLevel::running, "response", false, nullptr},
    {"ErrorResponse", LogLevel::error, "response", false, nullptr},
    {"SuccessOfAnotherStage", LogLevel::success, "model_load", false, nullptr},
};

class InferenceLogUsageTest : public InferenceLogTest,
                              public ::testing::WithParamInterface<UsageCase> {};

TEST_P(InferenceLogUsageTest, OnlyASuccessfulResponseAppendsOneUsageLine) {
  const UsageCase& c = GetParam();
  InferenceLogEntry e = entry(c.level, c.stage);
  e.elapsed_ms = 1500;
  e.metrics.prompt_tokens = 120;
  e.metrics.cached_prompt_tokens = 100;
  e.metrics.completion_tokens = 30;
  e.metrics.prefill_tokens_per_second = 250.5;  // stands in for the missing prompt rate
  e.metrics.completion_tokens_per_second = 40.0;
  // With the flags set, both rates are written as null while the token counts and the elapsed time
  // stay, so an estimate never enters the ledger as a measured speed.
  e.metrics.prompt_rate_estimated = c.rates_estimated;
  e.metrics.completion_rate_estimated = c.rates_estimated;
  push(std::move(e));

  const auto lines = lines_of(token_usage());
  if (c.line == nullptr) {
    EXPECT_THAT(lines, ::testing::IsEmpty());
  } else {
    EXPECT_THAT(lines, ::testing::ElementsAre(c.line));
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, InferenceLogUsageTest, ::testing::ValuesIn(kUsageCases),
                         [](const auto& test) { return std::string(test.param.name); });

TEST_F(InferenceLogTest, AFailedUsageAppendIsPrintedAndTheEntryIsKept) {
  // A file in the folder's place makes the append fail without touching permissions.
  vellumo::testing::write_text(local_app_data() / "Vellumo", "a file, not a folder");
  ::testing::internal::CaptureStderr();
  push(entry(LogLevel::success, "response"));
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(err.starts_with("Cannot persist token usage: Cannot create usage folder: ")) << err;
  // The ring and the ledger are independent here: a failed write is printed and does not take the
  // entry back.
  EXPECT_EQ(ring_of(state_).size(), 1u);
}

// Has what a benchmark sample needs from the entry: the time to the first token and both rates,
// with neither marked as estimated. Tests change a single value to see the sample refused or told
// apart.
InferenceLogEntry measured_response() {
  InferenceLogEntry e = entry(LogLevel::success, "response");
  e.ttft_ms = 250;
  e.metrics.prompt_tokens_per_second = 300.0;
  e.metrics.completion_tokens_per_second = 25.0;
  return e;
}

TEST_F(InferenceLogTest, AMeasuredResponseOnALoadedModelRecordsABenchmarkSample) {
  push(measured_response());  // no model loaded yet: no sample
  ASSERT_TRUE(state_.loaded_model.set(
      engine::LoadedModelRequest{.model_path = "/m/q.gguf", .context = 8192}));
  ASSERT_TRUE(state_.vgpu_active.set(gpu::GpuProfile{.profile = "hybrid"}));
  InferenceLogEntry estimated = measured_response();
  estimated.metrics.completion_rate_estimated = true;
  // Refused although a model is loaded by now, because one of its rates is an estimate. Of the
  // three pushes in this test, only the last leaves a sample.
  push(std::move(estimated));
  push(measured_response());

  const auto samples = state_.benchmarks.get().value();
  ASSERT_EQ(samples.size(), 1u);
  // The entry supplies the rates and the time to the first token. The model path and context come
  // from the loaded model and the profile from the active GPU profile, so those two must be set
  // before the push.
  EXPECT_EQ(samples[0], (gpu::BenchmarkSample{.model = "/m/q.gguf",
                                              .context = 8192,
                                              .profile = "hybrid",
                                              .prompt_tps = 300.0,
                                              .generation_tps = 25.0,
                                              .ttft_ms = 250,
                                              .timestamp_ms = kNow}));
  // The sample is also saved on disk, not just held in the state.
  EXPECT_TRUE(fs::exists(local_app_data() / "Vellumo" / "virtual-gpu.json"));
}

// Rounds of answers logged from several threads at once, with the side-record writes on a
// blocking pool of several threads: after each round the ledger holds a line for every answer
// and virtual-gpu.json holds the newest samples, never an older snapshot renamed over a newer
// one.
TEST_F(InferenceLogTest, ConcurrentAnswersLeaveBothSideRecordFilesWithTheNewestState) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 20;
  // As many pool threads as writers, so that several side-record writes can be under way at once.
  // Declared before the state, which is handed its executor, and therefore destroyed after it.
  AsyncRuntime runtime(1, kThreads);
  RuntimeState state{
      vellumo::testing::with_request_queue(with_side_records(runtime.blocking_executor()))};
  ASSERT_TRUE(state.loaded_model.set(
      engine::LoadedModelRequest{.model_path = "/m/q.gguf", .context = 8192}));
  ASSERT_TRUE(state.vgpu_active.set(gpu::GpuProfile{.profile = "hybrid"}));
  const fs::path vgpu_file = local_app_data() / "Vellumo" / "virtual-gpu.json";

  for (int round = 0; round < kRounds; ++round) {
    // Holds the threads back until all eight have arrived, so that their pushes overlap as much as
    // possible. A latch can be used once, hence a new one for each round.
    std::latch start(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      // The thread number is copied because the loop changes it. The round may be captured by
      // reference, since the threads are joined before it moves on.
      threads.emplace_back([&, t] {
        InferenceLogEntry e = measured_response();
        // Gives each answer a number of its own, so that samples can be told apart: thread 3 in
        // round 2 gets 2 * 8 + 3 = 19.
        e.ttft_ms = static_cast<std::uint64_t>(round * kThreads + t);
        start.arrive_and_wait();
        push_inference_event(state, std::move(e), clock_);
      });
    }
    for (auto& thread : threads) {
      thread.join();
    }
    // The pushes only hand the writes to the pool. Flushing after the joins waits until those
    // writes are done; reading the files earlier could find an older state.
    state.token_usage_writer.flush();
    state.vgpu_settings_writer.flush();

    const auto samples = state.benchmarks.get().value();
    // Grows by eight each round, up to 160 after the last, so this test also relies on the state
    // keeping at least that many samples.
    ASSERT_EQ(samples.size(), std::size_t((round + 1) * kThreads));
    const auto file = gpu::decode_vgpu_settings_file(read_text(vgpu_file).value());
    ASSERT_TRUE(file.has_value());
    // Compares content and order. Had an older snapshot been written last, the file would lack the
    // newest samples of the round.
    ASSERT_EQ(file->benchmarks, samples) << "round " << round;
    ASSERT_EQ(lines_of(token_usage()).size(), samples.size()) << "round " << round;
  }
}

TEST_F(InferenceLogTest, EventsReachTheWindowOnlyOnceTheHandleIsStored) {
  // Pushed before there is a window to send to. The entry stays in the ring, but its event is not
  // sent later, which is why one event stands against two entries at the end.
  push(entry(LogLevel::info, "api"));
  auto sink = std::make_shared<RecordingEventSink>();
  ASSERT_TRUE(state_.app_handle.set(sink));
  InferenceLogEntry e = entry(LogLevel::info, "queue_exit", "Dequeued");
  e.model = "qwen";
  push(std::move(e));

  const auto events = sink->events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "inference-log");
  // The window gets the same JSON for an event as for a listed entry, so the two can be compared
  // as text.
  EXPECT_EQ(to_compact(events[0].payload),
            to_compact(inference_log_entry_json(ring_of(state_).back())));
  EXPECT_TRUE(to_compact(events[0].payload)
                  .starts_with(R"({"id":2,"timestampMs":1718000000123,"requestId":"req-1",)"
                               R"("level":"info","stage":"queue_exit","message":"Dequeued",)"
                               R"("model":"qwen","stream":null,)"));
  EXPECT_EQ(ring_of(state_).size(), 2u);
}

InferenceLogEntry running(std::string stage, std::optional<double> percent = std::nullopt) {
  InferenceLogEntry e = entry(LogLevel::running, std::move(stage), "Prefill");
  e.stream = true;
  e.metrics.prefill_progress_percent = percent;
  // The three progress values are set together or not at all, so an entry made without a
  // percentage lacks every one of them and shows what is carried over.
  if (percent) {
    e.metrics.prefill_processed_tokens = 400;
    e.metrics.prefill_eta_seconds = 3;
  }
  return e;
}

TEST_F(InferenceLogTest, ARunningPrefillReplacesTheEarlierOneAndCarriesItsProgress) {
  push(running("prefill", 40.0));
  push(entry(LogLevel::info, "api", "other", "req-2"));
  push(running("prefill"));

  const auto ring = ring_of(state_);
  // The first prefill, with id 1, is removed, and its successor is appended at the end with id 3
  // instead of taking its slot. The entry of the other request therefore moves to the front.
  ASSERT_EQ(ring.size(), 2u);
  EXPECT_EQ(ring[0].request_id, "req-2");
  EXPECT_EQ(ring[1].id, 3u);
  // The newer entry brought no progress, so it takes over the earlier values, and its message says
  // that the 40% is the last measured figure and not a new one.
  EXPECT_EQ(ring[1].message, "Prefill • last measured Prefill 40%");
  EXPECT_EQ(ring[1].metrics.prefill_progress_percent, 40.0);
  EXPECT_EQ(ring[1].metrics.prefill_processed_tokens, 400u);
  EXPECT_EQ(ring[1].metrics.prefill_eta_seconds, 3u);
}

TEST_F(InferenceLogTest, ARunningGenerationFillsTheCountersItLacks) {
  InferenceLogEntry first = running("generation");
  first.metrics.completion_tokens = 10;
  first.metrics.completion_tokens_per_second = 41.5;
  first.metrics.completion_rate_estimated = true;
  first.metrics.streamed_output_chars = 80;
  push(std::move(first));
  InferenceLogEntry second = running("generation");
  // Sets only the character count. Its own 120 must win over the earlier 80, while the token count
  // and the rate, which it lacks, are filled from the first entry.
  second.metrics.streamed_output_chars = 120;
  push(std::move(second));

  const auto ring = ring_of(state_);
  ASSERT_EQ(ring.size(), 1u);
  EXPECT_EQ(ring[0].metrics.completion_tokens, 10u);
  EXPECT_EQ(ring[0].metrics.completion_tokens_per_second, 41.5);
  // The flag travels with the rate it describes; otherwise the estimated 41.5 would look measured
  // in the second entry.
  EXPECT_TRUE(ring[0].metrics.completion_rate_estimated);
  EXPECT_EQ(ring[0].metrics.streamed_output_chars, 120u);
}

TEST_F(InferenceLogTest, CommandsListAndClearTheRingAndIdsGoOn) {
  push(entry(LogLevel::info, "api"));
  push(entry(LogLevel::info, "execute"));
  const auto listed = get_inference_logs(state_, json::object()).value();
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(to_compact(listed[1]), to_compact(inference_log_entry_json(ring_of(state_)[1])));

  // Clearing answers null, and listing afterwards gives an empty array, not null.
  EXPECT_EQ(clear_inference_logs(state_, json::object()).value(), nullptr);
  EXPECT_EQ(get_inference_logs(state_, json::object()).value(), nlohmann::ordered_json::array());
  push(entry(LogLevel::info, "api"));
  // Clearing removes entries but does not reset the counter: ids 1 and 2 were used, so the next is
  // 3 and an id is not given out twice.
  EXPECT_EQ(ring_of(state_).front().id, 3u);
}

TEST_F(InferenceLogTest, APoisonedRingLosesTheEntryAndTheCommandsReportIt) {
  auto sink = std::make_shared<RecordingEventSink>();
  ASSERT_TRUE(state_.app_handle.set(sink));
  // Puts the ring into its failed-lock state, in which access to it is refused.
  state_.inference_log.poison_for_testing();
  push(entry(LogLevel::info, "api"));
  // The window event does not depend on the ring, so the entry still reaches the window although
  // it cannot be stored.
  EXPECT_EQ(sink->events().size(), 1u);
  // Both commands turn the refused access into an error answer instead of showing an empty log or
  // claiming to have cleared it.
  EXPECT_EQ(get_inference_logs(state_, json::object()).error(), "Inference log lock failed");
  EXPECT_EQ(clear_inference_logs(state_, json::object()).error(), "Inference log lock failed");
}

}  // namespace
}  // namespace vellumo::core
