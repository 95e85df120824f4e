// Unpacking a runtime package whose libraries form one chain of symbolic links: link i names
// link i + 1, the last names the file, listed first link first (the order in which resolving
// by rescanning the links costs n * n file status calls: 15 s for 4,000). Each link becomes a
// copy of the file. Target: 4,000 links well under a second; the times of 1,000, 2,000 and
// 4,000 links grow in proportion.
//
// Usage: vellumo_package_extract_bench [Google Benchmark options]
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "catalog/runtime_package_extract.h"
#include "fakes/package_archive.h"

namespace {

namespace fs = std::filesystem;
using vellumo::testing::ArchiveEntry;

std::string chained_package(int links) {
  std::vector<ArchiveEntry> entries;
  for (int i = 0; i < links; ++i) {
    entries.push_back({.name = "lib/libggml.so." + std::to_string(i),
                       .kind = ArchiveEntry::Kind::symlink,
                       .mode = 0777,
                       .link_target = "libggml.so." + std::to_string(i + 1)});
  }
  entries.push_back(
      {.name = "lib/libggml.so." + std::to_string(links), .content = std::string(64 * 1024, 'l')});
  return vellumo::testing::build_archive(vellumo::testing::ArchiveFormat::tar_gz, entries);
}

void BM_ExtractChainedLinks(benchmark::State& state) {
  const fs::path folder =
      fs::temp_directory_path() / ("vellumo-package-bench-" + std::to_string(getpid()));
  const fs::path archive = folder / "package.tar.gz";
  const fs::path target = folder / "runtime";
  fs::create_directories(folder);
  std::ofstream(archive, std::ios::binary) << chained_package(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(target);
    fs::create_directories(target);
    state.ResumeTiming();
    const auto unpacked = vellumo::catalog::extract_runtime_package(
        archive, target, vellumo::catalog::kMaxUnpackedRuntimeBytes);
    if (!unpacked) {
      state.SkipWithError(unpacked.error().c_str());
      break;
    }
  }
  fs::remove_all(folder);
}

BENCHMARK(BM_ExtractChainedLinks)
    ->Arg(1000)
    ->Arg(2000)
    ->Arg(4000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
