// The model download against curl: one large GGUF file from the fake Hub on loopback, fetched
// by the download (its own client, the SHA-256 check, the writes on the blocking pool) and by
// `curl -o` into the same folder, over HTTP and over HTTPS. It prints both rates and their
// ratio, the machine's SHA-256 rate (the download hashes every byte, so that rate bounds it),
// and how much the resident memory of this process grew during the download (VmHWM above the
// idle before it; the fake Hub serves from this process too, in 256 KiB writes), then the
// memory once more with the disk writes slowed by a test hook to about 200 MiB/s.
//
// The file is sparse ("GGUF" and then zeros), so making it costs no disk time; the page cache
// serves it. Both copies are removed after each run.
//
// Usage: vellumo_hf_download_bench [--bytes N] [--folder DIR]   (default 4 GiB, the system's
// temporary folder). Exit code 0 when the download reaches 80 % of the lower of curl's rate and
// the SHA-256 rate and its memory grew by less than 64 MiB (also with the slowed disk), 1
// otherwise, 2 for a bad command line.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "base/hashing.h"
#include "catalog/huggingface/hf_download.h"
#include "core/async_runtime.h"
#include "core/event_sink.h"
#include "core/runtime_state.h"
#include "fakes/fake_hub.h"
#include "platform/files/appending_file.h"
#include "platform/process/process.h"
#include "resident_memory.h"
#include "support/test_state.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace vellumo;

const std::string kRepo = "bench/Large-GGUF";
const std::string kSha(40, 'b');
const std::string kFile = "large-Q8_0.gguf";
constexpr std::uint64_t kMemoryBudget = 64ULL * 1024 * 1024;
constexpr double kMiB = 1024.0 * 1024.0;
// The wait before each 4 MiB write of the slowed run: a disk of about 200 MiB/s.
constexpr std::chrono::microseconds kSlowDiskWait{20'000};

// A sparse file of `size` bytes that begins with "GGUF".
void make_model(const fs::path& path, std::uint64_t size) {
  std::ofstream(path, std::ios::binary) << "GGUF";
  fs::resize_file(path, size);
}

std::string sha256_of_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::string block(8 * 1024 * 1024, '\0');
  Sha256Stream hash;
  while (in) {
    in.read(block.data(), static_cast<std::streamsize>(block.size()));
    hash.update(std::string_view(block.data(), static_cast<std::size_t>(in.gcount())));
  }
  return to_hex(hash.finish());
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The machine's SHA-256 rate over 256 MiB in memory, in MiB/s.
double sha256_rate() {
  const std::string block(256 * 1024 * 1024, 'x');
  const auto start = Clock::now();
  Sha256Stream hash;
  hash.update(block);
  (void)hash.finish();
  return 256.0 / seconds_since(start);
}

struct Run {
  double download_rate = 0;  // MiB/s
  double curl_rate = 0;
  std::uint64_t memory_growth = 0;
  bool ok = false;
};

// The window's side of the reports: the bench looks only at the result.
class DroppingEventSink final : public core::EventSink {
 public:
  void emit(std::string_view, core::EventPayload) override {}
};

Run run_once(bool tls, std::uint64_t size, const fs::path& folder) {
  vellumo::testing::FakeHub hub(tls);
  const fs::path source = folder / "hub-source.gguf";
  make_model(source, size);
  hub.set_repo(kRepo, kSha,
               {vellumo::testing::hub_file_entry(kFile, size, sha256_of_file(source))});
  hub.serve_file(kRepo, kSha, kFile, source);

  core::AsyncRuntime runtime;
  runtime.start();
  core::HfDownloadState download;
  core::RuntimeState app(vellumo::testing::with_request_queue(
      {.blocking = runtime.blocking_executor(), .executor = runtime.executor()}));
  (void)app.app_handle.set(std::make_shared<DroppingEventSink>());
  const fs::path models = folder / "models";
  const std::uint64_t idle = bench::idle_resident();
  bench::reset_peak();
  auto start = Clock::now();
  const auto model =
      boost::asio::co_spawn(
          runtime.executor(),
          catalog::download_hf_gguf(
              download, app,
              {.repo = kRepo, .filename = kFile, .folder = models.string(), .token = std::nullopt},
              hub.hub()),
          boost::asio::use_future)
          .get();
  Run run;
  run.download_rate = static_cast<double>(size) / kMiB / seconds_since(start);
  const std::uint64_t peak = bench::status_bytes("VmHWM");
  run.memory_growth = peak > idle ? peak - idle : 0;
  runtime.stop();
  if (!model) {
    fmt::print(stderr, "download failed: {}\n", model.error());
    return run;
  }

  platform::ProcessSpec curl;
  curl.program = "curl";
  curl.args = {"-sS",
               "-L",
               "--noproxy",
               "*",
               "-o",
               (folder / "curl-copy.gguf").string(),
               hub.root() + "/" + kRepo + "/resolve/" + kSha + "/" + kFile};
  if (const auto ca = hub.ca_file()) {
    curl.args.insert(curl.args.begin(), {"--cacert", ca->string()});
  }
  start = Clock::now();
  const auto fetched = platform::run_hidden_command(curl, std::chrono::hours{1});
  run.curl_rate = static_cast<double>(size) / kMiB / seconds_since(start);
  run.ok = fetched && fetched->status.code == 0;
  if (!run.ok) {
    fmt::print(stderr, "curl failed\n");
  }
  std::error_code ignored;
  fs::remove_all(models, ignored);
  fs::remove(folder / "curl-copy.gguf", ignored);
  fs::remove(source, ignored);
  return run;
}

}  // namespace

int main(int argc, char** argv) {
  std::uint64_t size = 4ULL * 1024 * 1024 * 1024;
  fs::path folder = fs::temp_directory_path();
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view flag = argv[i];
    if (flag == "--bytes") {
      size = std::strtoull(argv[i + 1], nullptr, 10);
    } else if (flag == "--folder") {
      folder = argv[i + 1];
    } else {
      fmt::print(stderr, "usage: vellumo_hf_download_bench [--bytes N] [--folder DIR]\n");
      return 2;
    }
  }
  if (argc % 2 == 0 || size < 4) {
    fmt::print(stderr, "usage: vellumo_hf_download_bench [--bytes N] [--folder DIR]\n");
    return 2;
  }
  folder /= "vellumo-hf-download-bench";
  fs::create_directories(folder);
  const double hash_rate = sha256_rate();
  fmt::print("SHA-256: {:.0f} MiB/s\n", hash_rate);
  bool within = true;
  for (const bool tls : {false, true}) {
    const Run run = run_once(tls, size, folder);
    const double bound = std::min(run.curl_rate, hash_rate);
    const bool fast = run.download_rate >= 0.8 * bound;
    const bool small = run.memory_growth < kMemoryBudget;
    fmt::print(
        "{}: download {:.0f} MiB/s, curl {:.0f} MiB/s, ratio {:.2f} (of the bound {:.2f}); "
        "memory +{:.1f} MiB\n",
        tls ? "https" : "http", run.download_rate, run.curl_rate, run.download_rate / run.curl_rate,
        run.download_rate / bound, static_cast<double>(run.memory_growth) / kMiB);
    within = within && run.ok && fast && small;
  }
  // A disk slower than the network: the stream pauses instead of holding what the disk has not
  // taken yet, so the memory stays as small.
  platform::testing::slow_appends_by(kSlowDiskWait);
  const Run slowed = run_once(false, size, folder);
  platform::testing::slow_appends_by(std::chrono::microseconds{0});
  fmt::print(
      "http, disk writes slowed to 4 MiB per {} ms: download {:.0f} MiB/s; memory +{:.1f} MiB\n",
      kSlowDiskWait.count() / 1000, slowed.download_rate,
      static_cast<double>(slowed.memory_growth) / kMiB);
  within = within && slowed.ok && slowed.memory_growth < kMemoryBudget;
  std::error_code ignored;
  fs::remove_all(folder, ignored);
  return within ? 0 : 1;
}
