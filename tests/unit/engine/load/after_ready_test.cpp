// The steps after the engine reported its context: the idle system-prefix prefill seeded for a
// Tandrel² Nemotron CPU + RAM launch, and the smart-prefix status it leaves.
#include "engine/load/after_ready.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>

#include "core/runtime_state.h"
#include "engine/plan/plan_units.h"
#include "support/temp_app_data.h"
#include "support/test_state.h"

namespace vellumo::engine {
namespace {

// Each case builds a fresh runtime state, passes a hand-made ReadyEngine to finish_ready_engine
// and then reads back the two pieces of state the call shares with the rest of the engine: the
// smart-prefix status and the prefix table. The call either seeds one table entry and leaves the
// stage at "queued", or keeps the table as it was and leaves the stage at "waiting". The first
// case meets the seeding conditions and the later ones each change one input, so a failing case
// points at the condition concerned.
constexpr const char* kNemotron = "NVIDIA-Nemotron-3.5-Bolt-74B-A9B-24GB.gguf";

struct SeedCase {
  const char* name;
  const char* model_file;
  core::BackendMode mode;
  const char* launch_profile;
  bool table_in_use;  // the table already holds a learned prefix
  // The expected outcome: true when the launch seeds a prefill, false when it only waits for a
  // learned prefix.
  bool queued;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case name in its
// messages instead of the struct's raw bytes.
void PrintTo(const SeedCase& c, std::ostream* out) { *out << c.name; }

class SystemPrefixSeedTest : public vellumo::testing::TempAppDataTest,
                             public ::testing::WithParamInterface<SeedCase> {};

TEST_P(SystemPrefixSeedTest, SeedsOnlyATandrelNemotronCpuRamLaunch) {
  const auto& c = GetParam();
  core::RuntimeState state{vellumo::testing::with_request_queue()};
  ASSERT_TRUE(
      state.backend_config.write([&c](core::BackendConfig& config) { config.mode = c.mode; }));
  if (c.table_in_use) {
    // The learned entry must be in the table before the engine is finished, because its presence
    // is what holds the seeding back.
    ASSERT_TRUE(state.prefix_table.with([](PrefixTable& table) {
      table.entries.push_back({.candidate = {.model = "learned", .context = 65536}});
    }));
  }
  const auto log = root() / "engine.log";
  std::ofstream(log) << "srv    load_model: loaded\n";
  const auto model = root() / c.model_file;
  const ReadyEngine ready{
      .engine = {.pid = 1,
                 .port = 11436,
                 .log_path = log,
                 .started = std::chrono::steady_clock::now()},
      .reported_context = 65536,
      .context = 65536,
      .total_context = 65536,
      .model = {.path = model.string(), .name = c.model_file, .size_bytes = 20 * kGiB},
      .launch = {.model_path = model.string(), .context = 65536},
      .launch_profile = gpu::GpuProfile{.profile = c.launch_profile},
      .request_id = "req-5"};

  const auto context = finish_ready_engine(state, ready);

  ASSERT_TRUE(context) << context.error();
  EXPECT_EQ(*context, "Context 65536");
  const auto status = state.smart_prefix_status.get().value();
  if (c.queued) {
    EXPECT_EQ(status.stage, "queued");
    EXPECT_EQ(status.detail,
              "Idle CPU/RAM system-prefix prefill queued; synthetic prompt only, no user data");
  } else {
    EXPECT_EQ(status.stage, "waiting");
    EXPECT_EQ(status.detail, "Checking whether a repeated Hermes prefix was learned in memory");
  }
  const auto table = state.prefix_table.get().value();
  // A table learned earlier and a newly seeded one both hold one entry: in the learned case
  // nothing is added beside the old entry. The other unqueued cases end with 0.
  const std::size_t expected_entries = c.queued || c.table_in_use ? 1 : 0;
  ASSERT_EQ(table.entries.size(), expected_entries);
  if (c.queued) {
    const auto& seeded = table.entries.front();
    EXPECT_EQ(seeded.uses, 2u) << "eligible for the idle prefill at once";
    EXPECT_EQ(seeded.candidate.model, kNemotron);
    EXPECT_EQ(seeded.candidate.context, 65536u);
    // The synthetic request has to open with a system message and close with a user message; what
    // lies between them is left open here.
    const auto& messages = seeded.candidate.request.at("messages");
    EXPECT_EQ(messages.front().at("role"), "system");
    EXPECT_EQ(messages.back().at("role"), "user");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Launches, SystemPrefixSeedTest,
    ::testing::Values(
        SeedCase{"tandrel_nemotron_cpu_ram", kNemotron, core::BackendMode::tandrel2, "cpu-ram",
                 false, true},
        SeedCase{"local_mode", kNemotron, core::BackendMode::local, "cpu-ram", false, false},
        SeedCase{"single_gpu", kNemotron, core::BackendMode::tandrel2, "single", false, false},
        SeedCase{"another_model", "other.gguf", core::BackendMode::tandrel2, "cpu-ram", false,
                 false},
        SeedCase{"table_already_learned", kNemotron, core::BackendMode::tandrel2, "cpu-ram", true,
                 false}),
    [](const auto& test_param) { return std::string(test_param.param.name); });

}  // namespace
}  // namespace vellumo::engine
