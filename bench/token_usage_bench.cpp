// get_token_usage over a ledger of 1,000,000 answers from the last 90 days (three models, about
// 6,500 hourly buckets), run through the command table as the window calls it: a hop to the
// blocking pool, the whole file read and summed, the report built as JSON. Reported in ms per
// call.
//
// Usage: vellumo_token_usage_bench [Google Benchmark options]
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "api/routes/token_usage_ledger.h"
#include "api/routes/usage_record.h"
#include "app/command_registry.h"
#include "support/scripted_file_dialog.h"
#include "support/test_state.h"

namespace {

namespace fs = std::filesystem;

constexpr int kLedgerLines = 1'000'000;
constexpr std::uint64_t kNinetyDaysMs = 90ULL * 24 * 3600 * 1000;

std::uint64_t now_ms() {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::system_clock::now().time_since_epoch())
                                        .count());
}

// Writes the ledger: answers evenly spread over the last 90 days, oldest first, as the ledger
// grows.
void write_ledger(const fs::path& file) {
  const char* models[] = {"Qwen4-35B-A3B-Uncensored-Q4_K_M.gguf", "Talvo-v2-Q4_K_M.gguf",
                          "local-model"};
  const std::uint64_t start = now_ms() - kNinetyDaysMs;
  std::ofstream out(file, std::ios::binary);
  for (int i = 0; i < kLedgerLines; ++i) {
    const vellumo::api::UsageRecord record{
        .timestamp_ms = start + kNinetyDaysMs / kLedgerLines * static_cast<std::uint64_t>(i),
        .model = models[i % 3],
        .prompt_tokens = 1200 + static_cast<std::uint64_t>(i % 5000),
        .cached_prompt_tokens = 800,
        .completion_tokens = 300 + static_cast<std::uint64_t>(i % 700),
        .prompt_tokens_per_second = 950.25,
        .completion_tokens_per_second = 41.5,
        .elapsed_ms = 8000 + static_cast<std::uint64_t>(i % 3000)};
    out << vellumo::api::serialize_usage_record(record) << '\n';
  }
}

void BM_GetTokenUsage(benchmark::State& state) {
  const fs::path data =
      fs::temp_directory_path() / ("vellumo-usage-bench-" + std::to_string(getpid()));
  fs::create_directories(data);
  ::setenv("LOCALAPPDATA", data.c_str(), 1);
  const auto ledger = vellumo::api::token_usage_path();
  if (!ledger) {
    state.SkipWithError(ledger.error().c_str());
    return;
  }
  fs::create_directories(ledger->parent_path());
  write_ledger(*ledger);

  vellumo::core::AsyncRuntime runtime{1, 1};
  runtime.start();
  vellumo::core::RuntimeState runtime_state{vellumo::testing::with_request_queue()};
  vellumo::core::HfDownloadState hf_download;
  vellumo::core::AppUpdateState app_update;
  vellumo::testing::ScriptedFileDialog dialog;  // never asked
  vellumo::core::CommandContext context{runtime_state, hf_download, app_update, runtime, dialog};
  const vellumo::core::CommandTable table = vellumo::app::build_command_table();
  const nlohmann::json args = {{"days", 90}};

  for (auto _ : state) {
    const auto report = table.invoke(context, "get_token_usage", args);
    if (!report) {
      state.SkipWithError(report.error().c_str());
      break;
    }
    benchmark::DoNotOptimize(report->size());
  }
  state.counters["lines"] = kLedgerLines;
  runtime.stop();
  fs::remove_all(data);
}

BENCHMARK(BM_GetTokenUsage)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

BENCHMARK_MAIN();
