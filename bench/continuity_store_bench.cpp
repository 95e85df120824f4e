// The continuity store's costs on this machine's disk: checkpoints per second and their p50/p99
// latency on one task and spread over 100 tasks, fsync included, beside a bare durable write of
// the same bytes; and recovery, one list_tasks over 10,000 tasks of 4 KB and over 1,000 of 70 KB.
// Bars: a checkpoint costs at most 1.5 times the bare write (p50), and listing 10,000 tasks of
// 4 KB takes under 1.5 s.
//
// Usage: vellumo_continuity_store_bench [--dir D] [--appends N]
// D: where the bench makes its folders (default: the system's temporary folder; use a folder on
// the disk to measure); N: checkpoints per measure (default 500).
// Exit code 0 when both bars hold, 1 when one does not, 2 for a bad command line or a failure.
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "agents/continuity/continuity_store.h"
#include "agents/continuity/task_checkpoint.h"
#include "agents/continuity/task_lifecycle.h"
#include "platform/files/durable_file.h"
#include "platform/files/known_folders.h"

namespace {

namespace agents = vellumo::agents;
namespace fs = std::filesystem;
using Steady = std::chrono::steady_clock;

constexpr double kAppendBar = 1.5;
constexpr double kListingBarSeconds = 1.5;

struct Latencies {
  std::vector<double> ms;  // one per operation
  double seconds = 0;      // the whole run

  double percentile(double p) const {
    std::vector<double> sorted = ms;
    std::sort(sorted.begin(), sorted.end());
    return sorted[std::min(sorted.size() - 1, static_cast<std::size_t>(p * sorted.size()))];
  }
};

// Runs `step(i)` `count` times and times each; none when a step fails.
std::optional<Latencies> time_steps(int count, const std::function<bool(int)>& step) {
  Latencies result;
  const auto start = Steady::now();
  for (int i = 0; i < count; ++i) {
    const auto before = Steady::now();
    if (!step(i)) return std::nullopt;
    result.ms.push_back(std::chrono::duration<double, std::milli>(Steady::now() - before).count());
  }
  result.seconds = std::chrono::duration<double>(Steady::now() - start).count();
  return result;
}

void print(std::string_view name, const Latencies& latencies) {
  fmt::print("{:<28} {:>8.0f}/s  p50 {:>7.3f} ms  p99 {:>7.3f} ms\n", name,
             static_cast<double>(latencies.ms.size()) / latencies.seconds,
             latencies.percentile(0.5), latencies.percentile(0.99));
}

// `count` claimed tasks whose checkpoints make files of about 4 KB.
std::vector<agents::Task> claimed_tasks(agents::ContinuityStore& store, int count) {
  std::vector<agents::Task> tasks;
  for (int i = 0; i < count; ++i) {
    auto task =
        agents::create_task(store, {.profile = "bench", .workspace = "/w", .objective = "o"});
    auto claimed = agents::claim_task(store, task.value().task_id, {.worker_id = "bench"});
    tasks.push_back(claimed.value());
  }
  return tasks;
}

agents::Checkpoint checkpoint_of(const agents::Task& task, int i) {
  return {.worker_id = "bench",
          .fence = task.fence,
          .next_action = "go on",
          .summary = fmt::format("{:>3500}", i)};
}

std::optional<Latencies> append(agents::ContinuityStore& store, int tasks, int count) {
  const auto claimed = claimed_tasks(store, tasks);
  return time_steps(count, [&](int i) {
    const agents::Task& task = claimed[i % claimed.size()];
    return agents::validate_checkpoint(store, task.task_id, checkpoint_of(task, i)).has_value();
  });
}

std::optional<Latencies> bare_writes(const fs::path& folder, int count) {
  fs::create_directories(folder);
  agents::Task task;
  task.task_id = "task-bench";
  task.summary = fmt::format("{:>3500}", 0);
  const std::string bytes = agents::task_file_bytes(task);
  return time_steps(count, [&](int) {
    return vellumo::platform::write_file_durably(folder / "task-bench.json", bytes).has_value();
  });
}

// A folder of `count` queued tasks whose files are about `bytes` long, written plainly.
void fill_ledger(const fs::path& folder, int count, std::size_t bytes) {
  fs::create_directories(folder);
  for (int i = 0; i < count; ++i) {
    agents::Task task;
    task.task_id = fmt::format("task-{}-1-{}", i, i);
    task.created_ms = static_cast<std::uint64_t>(count - i);
    task.summary = std::string(bytes, 's');
    std::ofstream(folder / (task.task_id + ".json"), std::ios::binary)
        << agents::task_file_bytes(task);
  }
}

std::optional<double> listing_seconds(const fs::path& folder, int count, std::size_t bytes) {
  fill_ledger(folder, count, bytes);
  agents::ContinuityStore store(folder);
  const auto start = Steady::now();
  const auto listed = agents::list_tasks(store);
  const double seconds = std::chrono::duration<double>(Steady::now() - start).count();
  if (!listed || listed->size() != static_cast<std::size_t>(count)) return std::nullopt;
  fmt::print("list_tasks {:>6} x {:>2} KB      {:>8.3f} s\n", count, bytes / 1000, seconds);
  return seconds;
}

int run(const fs::path& base, int appends) {
  const auto one = [&] {
    agents::ContinuityStore store(base / "one");
    return append(store, 1, appends);
  }();
  const auto many = [&] {
    agents::ContinuityStore store(base / "many");
    return append(store, 100, appends);
  }();
  const auto bare = bare_writes(base / "bare", appends);
  const auto small = listing_seconds(base / "list-4k", 10'000, 4'000);
  const auto large = listing_seconds(base / "list-70k", 1'000, 70'000);
  if (!one || !many || !bare || !small || !large) {
    fmt::print(stderr, "a store operation failed\n");
    return 2;
  }
  print("checkpoint, one task", *one);
  print("checkpoint, over 100 tasks", *many);
  print("bare durable write", *bare);
  const double ratio = one->percentile(0.5) / bare->percentile(0.5);
  fmt::print("checkpoint / bare write (p50) {:.2f} (bar {:.1f})\n", ratio, kAppendBar);
  return ratio <= kAppendBar && *small < kListingBarSeconds ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  fs::path dir = vellumo::platform::system_temp_dir();
  int appends = 500;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--dir" && i + 1 < argc) {
      dir = argv[++i];
    } else if (arg == "--appends" && i + 1 < argc) {
      appends = std::max(1, std::atoi(argv[++i]));
    } else {
      fmt::print(stderr, "usage: vellumo_continuity_store_bench [--dir D] [--appends N]\n");
      return 2;
    }
  }
  const fs::path base =
      dir / fmt::format("vellumo-continuity-bench-{}", vellumo::platform::process_id());
  const int code = run(base, appends);
  std::error_code ignored;
  fs::remove_all(base, ignored);
  return code;
}
