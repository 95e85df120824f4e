// Idle smart-prefix prefill against the test engine: which generation is warmed (once), when
// a pass defers and why, a real request dropping a running warm-up, and the warm-up request's
// answers; the status answer and the enable command.
#include "engine/kv_cache/idle_prefix_prefill.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <chrono>
#include <string>
#include <thread>

#include "engine/kv_cache/prefix_table.h"
#include "engine/kv_cache/smart_prefix_commands.h"
#include "engine/kv_cache/smart_prefix_request.h"
#include "engine/kv_cache/smart_prefix_warmup.h"
#include "support/eventually.h"
#include "unit/engine/engine_host_fixture.h"

namespace vellumo::engine {
namespace {

using nlohmann::json;
using vellumo::testing::eventually;

// Runs idle prefill passes over a seeded prefix table, made-up GPU rows and the test engine, and
// judges them by the chat requests the engine received and the stored status. SetUp brings the
// state to the point where a pass warms the seeded prefix; a test then changes one condition to
// see the pass defer, skip or warm again. The engine is started and the table seeded before a pass
// runs. The warm-up request, the commands and the table functions are also called directly,
// without a pass.
constexpr char kModel[] = "tiny.gguf";
// Model and context are part of what a warm-up candidate is looked up by, so the candidates and
// the state in SetUp have to use the same two values.
constexpr std::uint32_t kContext = 2048;

// 50 degrees and 10 percent load lie below the 75 and 80 at which the defer cases expect a pass to
// hold back.
gpu::GpuTelemetry cool_gpu() {
  gpu::GpuTelemetry row;
  row.uuid = "GPU-1";
  row.temp_c = 50;
  row.utilization_pct = 10;
  row.memory_total_mib = 16384;
  return row;
}

// Equal arguments build equal candidates, so tests call this again for the expected value instead
// of keeping the first one. Another fill letter gives a different prefix of the same length.
PrefixCandidate candidate_of(std::size_t instruction_bytes, char fill = 'i') {
  const json body = {
      {"messages",
       json::array({{{"role", "system"}, {"content", std::string(instruction_bytes, fill)}}})}};
  return build_smart_prefix_request(body, kModel, kContext).value();
}

class IdlePrefixPrefillTest : public testing::EngineHostFixture {
 protected:
  void SetUp() override {
    EngineHostFixture::SetUp();
    state_->smart_prefix_enabled = 1;
    state_->model_loaded = 1;
    // Matches the generation 1 that the tests pass to prefix_table_observe and expect in
    // last_warmed_generation.
    state_->runtime_generation = 1;
    state_->last_request_start_ms = 0;
    ASSERT_TRUE(state_->selected_model.set(ModelFileInfo{.path = "/m/tiny.gguf", .name = kModel}));
    ASSERT_TRUE(state_->context_window.set(kContext));
    // A running warm-up looks for a reason to stop at this interval, which lets the cancel test
    // end long before its 60-second answer is due.
    timing_.smart_prefix_cancel_check = std::chrono::milliseconds(10);
  }

  // Files the candidate under the current generation. One seeding is enough for a pass to warm it,
  // and the status then reports 2 repeated matches.
  void seed(PrefixCandidate candidate) {
    ASSERT_EQ(seed_prefix_table(std::move(candidate), *state_, state_->runtime_generation.load()),
              PrefixSeed::pushed);
  }

  // The rows live in the returned lambda, not in the coroutine it starts, so the reader has to
  // outlive the awaitable it hands out. Each call copies the rows, so one reader can answer
  // repeatedly.
  GpuTelemetryReader gpus(std::vector<gpu::GpuTelemetry> rows) {
    return [rows]() -> boost::asio::awaitable<Result<std::vector<gpu::GpuTelemetry>>> {
      co_return rows;
    };
  }

  void pass(std::vector<gpu::GpuTelemetry> rows = {cool_gpu()}) {
    run(idle_prefix_prefill_pass(state_, timing_, gpus(std::move(rows))));
  }

  // Counts by target, so other requests to the engine do not matter. The count covers the whole
  // test and is not reset between passes.
  std::size_t warmups() const {
    std::size_t count = 0;
    for (const auto& request : engine_->requests()) {
      count += request.target == "/v1/chat/completions" ? 1 : 0;
    }
    return count;
  }

  SmartPrefixStatus status() { return state_->smart_prefix_status.get().value(); }

  Timing timing_;
};

TEST_F(IdlePrefixPrefillTest, WarmsOncePerGeneration) {
  start_engine();
  seed(candidate_of(2000));

  pass();
  pass();
  ASSERT_EQ(warmups(), 1u);
  EXPECT_EQ(json::parse(engine_->requests().back().body), candidate_of(2000).request);
  EXPECT_EQ(status().stage, "warmed");
  EXPECT_EQ(status().last_warmed_generation, 1u);
  EXPECT_EQ(messages("smart_prefix").size(), 2u);

  // A new generation makes the same table entry due again without seeding it anew; the total goes
  // from 1 to 2.
  state_->runtime_generation = 2;
  pass();
  EXPECT_EQ(warmups(), 2u);
  EXPECT_EQ(status().last_warmed_generation, 2u);
}

// Observing the same prefix for generation 1 stands for a real request that has already brought it
// to the engine, so a warm-up would add nothing.
TEST_F(IdlePrefixPrefillTest, ARealRequestInTheGenerationPreventsTheWarmup) {
  start_engine();
  seed(candidate_of(2000));
  (void)state_->prefix_table.with(
      [](PrefixTable& table) { prefix_table_observe(table, candidate_of(2000), 1); });

  pass();

  EXPECT_EQ(warmups(), 0u);
}

struct DeferCase {
  const char* name;
  std::vector<gpu::GpuTelemetry> rows;
  const char* detail;
};

// GoogleTest finds this overload by argument type and prints the case name in failures instead of
// the raw bytes of the struct.
void PrintTo(const DeferCase& c, std::ostream* os) { *os << c.name; }

// Starts from the cool row, so the one changed field is the only possible reason for a deferral.
// The plain function pointer accepts lambdas without captures only.
gpu::GpuTelemetry with(void (*change)(gpu::GpuTelemetry&)) {
  gpu::GpuTelemetry row = cool_gpu();
  change(row);
  return row;
}

// The values 75 and 80 must defer themselves, not just values above them. Missing rows and a row
// without a temperature give the same text, so an unknown temperature never counts as cool.
const DeferCase kDeferCases[] = {
    {"NoSensors", {}, "GPU sensors unavailable; background prefill skipped for safety"},
    {"NoTemperature",
     {with([](gpu::GpuTelemetry& r) { r.temp_c.reset(); })},
     "GPU sensors unavailable; background prefill skipped for safety"},
    {"AtTheWarningTemperature",
     {with([](gpu::GpuTelemetry& r) { r.temp_c = 75; })},
     "Waiting for GPU temperature and thermal throttling to recover"},
    {"Throttled",
     {with([](gpu::GpuTelemetry& r) { r.thermal_throttled = true; })},
     "Waiting for GPU temperature and thermal throttling to recover"},
    {"EightyPercentBusy",
     {with([](gpu::GpuTelemetry& r) { r.utilization_pct = 80; })},
     "Waiting for GPU load to drop before background prefill"},
    {"TheLargestGpuIsHot",
     {cool_gpu(), with([](gpu::GpuTelemetry& r) {
        // The memory total stays at 16384 as in the first row, so a hot second GPU is enough to
        // defer although the first one is cool.
        r.uuid = "GPU-2";
        r.temp_c = 90;
      })},
     "Waiting for GPU temperature and thermal throttling to recover"},
};

class IdlePrefixDeferTest : public IdlePrefixPrefillTest,
                            public ::testing::WithParamInterface<DeferCase> {};

TEST_P(IdlePrefixDeferTest, DefersWithoutAWarmup) {
  start_engine();
  seed(candidate_of(2000));

  // For NoSensors the reader succeeds with an empty list; it does not return an error.
  pass(GetParam().rows);

  EXPECT_EQ(warmups(), 0u);
  EXPECT_EQ(status().stage, "deferred");
  EXPECT_EQ(status().detail, GetParam().detail);
}

INSTANTIATE_TEST_SUITE_P(Reasons, IdlePrefixDeferTest, ::testing::ValuesIn(kDeferCases),
                         [](const auto& test_param) { return std::string(test_param.param.name); });

TEST_F(IdlePrefixPrefillTest, ALargePrefixIsNeverSentOnCpuAndRam) {
  start_engine();
  ASSERT_TRUE(state_->vgpu_active.set(gpu::GpuProfile{.profile = "cpu-ram"}));
  // 9000 bytes against the 2000 that other tests warm. The GPU rows are still cool, so the refusal
  // comes from the size under this profile.
  seed(candidate_of(9000));

  pass();

  EXPECT_EQ(warmups(), 0u);
  EXPECT_EQ(status().detail,
            "CPU/RAM prefix is too large for safe speculative warmup; real requests still use "
            "llama.cpp prompt caching");
}

TEST_F(IdlePrefixPrefillTest, ARealRequestDropsARunningWarmup) {
  // The first token is held back for 60 seconds, which keeps the warm-up running until the test
  // interrupts it.
  start_engine({{"answers", {{{"first_token_delay_ms", 60'000}}}}});
  seed(candidate_of(2000));
  // Spawned with a future because run() would block this thread until the pass had ended, leaving
  // no moment to raise the counter.
  auto done = boost::asio::co_spawn(runtime_.executor(),
                                    idle_prefix_prefill_pass(state_, timing_, gpus({cool_gpu()})),
                                    boost::asio::use_future);
  // The counter may only move once the engine has the request; a pass that had not yet sent its
  // warm-up could stop earlier or take the raised count as its starting point.
  ASSERT_TRUE(eventually([&] { return warmups() == 1; }));

  state_->chat_request_counter.fetch_add(1);
  // Waits for the pass to end, so the status read below is its final one.
  done.get();

  EXPECT_EQ(status().stage, "skipped");
  EXPECT_EQ(status().detail, "Cancelled for a real API request, reload or settings change");
  EXPECT_LT(status().last_duration_ms.value(), 60'000u) << "dropped before the engine answered";
}

TEST_F(IdlePrefixPrefillTest, WarmupAnswersGiveTheirTexts) {
  start_engine({{"answers", {{{"status", 503}, {"body", "{}"}}}}});
  const auto declined = run(send_backend_warmup(
      *state_->http, "http://127.0.0.1:" + std::to_string(engine_->port()) + "/v1/chat/completions",
      candidate_of(2000).request, 45));
  EXPECT_EQ(declined, Result<void>(fail("Backend declined the warmup (HTTP 503)")));
  // Nothing is expected to listen on loopback port 1, so the connection itself fails. The rest of
  // the error text depends on the system, hence the check of its beginning only.
  const auto unreachable = run(send_backend_warmup(
      *state_->http, "http://127.0.0.1:1/v1/chat/completions", candidate_of(2000).request, 45));
  ASSERT_FALSE(unreachable);
  EXPECT_TRUE(unreachable.error().starts_with("Warmup request failed: ")) << unreachable.error();
}

TEST_F(IdlePrefixPrefillTest, SwitchingOffEmptiesTheTableAndTheStatusShowsDisabled) {
  seed(candidate_of(2000));
  auto status_answer = get_smart_prefix_status(*state_, json::object()).value();
  EXPECT_EQ(status_answer["repeatedMatches"], 2);
  EXPECT_EQ(status_answer["candidateBytes"], candidate_of(2000).request_bytes);

  const auto off = set_smart_prefix_enabled(*state_, {{"enabled", false}}).value();

  EXPECT_EQ(off["stage"], "disabled");
  EXPECT_EQ(off["repeatedMatches"], 0);
  EXPECT_TRUE(off["candidateBytes"].is_null());
  const auto on = set_smart_prefix_enabled(*state_, {{"enabled", true}}).value();
  EXPECT_EQ(on["stage"], "learning") << "the stored stage shows again";
}

TEST(PrefixTableEvictionTest, CountsFiveThreeOneTwoBecomeTwoOneOneThenTheNewOne) {
  PrefixTable table;
  // The four entries fill the table, so a fifth prefix forces an eviction. Halving with integer
  // division turns 5, 3, 1, 2 into 2, 1, 0, 1; 'c' falls out at 0 and 'e' joins at the end with 1.
  table.entries = {PrefixEntry{candidate_of(1500, 'a'), 5}, PrefixEntry{candidate_of(1500, 'b'), 3},
                   PrefixEntry{candidate_of(1500, 'c'), 1},
                   PrefixEntry{candidate_of(1500, 'd'), 2}};
  EXPECT_FALSE(prefix_table_observe(table, candidate_of(1500, 'e'), 1));
  std::vector<std::uint32_t> uses;
  for (const PrefixEntry& entry : table.entries) {
    uses.push_back(entry.uses);
  }
  EXPECT_EQ(uses, (std::vector<std::uint32_t>{2, 1, 1, 1}));
  EXPECT_EQ(table.entries.back().candidate, candidate_of(1500, 'e'));
}

TEST(PrefixTableFindTest, TheMostUsedEligibleEntryOfTheModelAndContext) {
  PrefixTable table;
  table.entries = {PrefixEntry{candidate_of(1500, 'a'), 3}, PrefixEntry{candidate_of(1500, 'b'), 1},
                   PrefixEntry{candidate_of(1500, 'c'), 3}};
  EXPECT_EQ(find_warmup_candidate(table, 1, kModel, kContext), candidate_of(1500, 'c'))
      << "the later among equals";
  EXPECT_EQ(find_warmup_candidate(table, 0, kModel, kContext), std::nullopt);
  EXPECT_EQ(find_warmup_candidate(table, 1, "other.gguf", kContext), std::nullopt);
  // 'a' has as many uses as 'c' but is not the current pick, so claiming it fails and changes
  // nothing for the claim that follows.
  EXPECT_FALSE(claim_warmup_candidate(table, 1, candidate_of(1500, 'a')));
  EXPECT_TRUE(claim_warmup_candidate(table, 1, candidate_of(1500, 'c')));
  // 'a' still has 3 uses and yet is not offered: one claim closes the generation for the whole
  // table, not just for the claimed entry.
  EXPECT_EQ(find_warmup_candidate(table, 1, kModel, kContext), std::nullopt) << "claimed";
}

}  // namespace
}  // namespace vellumo::engine
