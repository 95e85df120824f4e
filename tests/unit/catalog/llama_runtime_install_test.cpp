// The llama.cpp runtime step against a stand-in of GitHub's release list and downloads on
// loopback, with packages built by the test: which release is installed, the progress it
// reports, the version file, the cache check, and every refusal leaving the runtime folder as
// it was.
#include "catalog/llama_runtime_install.h"

#include <gtest/gtest.h>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_future.hpp>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/process/llama_server_exe.h"
#include "fakes/package_archive.h"
#include "fakes/runtime_step_fixture.h"
#include "platform/process/process.h"

namespace vellumo::catalog {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
namespace http = boost::beast::http;
using testing::ArchiveEntry;
using testing::ArchiveFormat;
using testing::build_archive;
using testing::FakeRelease;
using testing::FakeReleaseAsset;
using testing::ProgressSeen;

// The installer chooses packages by these names, so the tag, system and backend parts must keep
// their places.
std::string cpu_name(const std::string& tag) { return "llama-" + tag + "-bin-ubuntu-x64.tar.gz"; }
std::string vulkan_name(const std::string& tag) {
  return "llama-" + tag + "-bin-ubuntu-vulkan-x64.tar.gz";
}

// A package as a release ships it: the engine and a library in "llama-<tag>/".
std::string package(const std::string& tag, ArchiveFormat format = ArchiveFormat::tar_gz) {
  // The engine's content holds the tag, so a test can read from the installed file which release
  // it came from.
  return build_archive(format,
                       {{.name = "llama-" + tag + "/", .kind = ArchiveEntry::Kind::folder, .mode = 0755},
                        {.name = "llama-" + tag + "/llama-server", .content = "engine " + tag, .mode = 0755},
                        {.name = "llama-" + tag + "/libllama.so.0", .content = "library"}});
}

// Leaves the digest and the address at the fake's defaults, which the installer accepts; refusal
// rows set their own.
FakeReleaseAsset asset(std::string name, std::string bytes) {
  return {.name = std::move(name), .bytes = std::move(bytes)};
}

// A file that cannot be opened reads as an empty string, so a missing file shows up as a failed
// comparison and not as an exception.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The cases are written in the Linux packages' names and layout (the CUDA ones in the Windows
// packages'), on every system; the last case installs this system's own package and starts it.
class LlamaRuntimeInstallTest : public testing::RuntimeStepFixture {
 protected:
  // Runs the whole step and waits for it. The NVIDIA probe is replaced by a fixed answer, so the
  // hardware of the test machine plays no part. `options` holds only a pointer to `platform`,
  // which stays valid because get() returns after the coroutine has ended.
  Result<fs::path> install(bool nvidia = false,
                           std::uint64_t max_unpacked_bytes = kMaxUnpackedRuntimeBytes,
                           const RuntimePlatform& platform = kLinuxX64Runtime) {
    RuntimeInstallOptions options{.nvidia_present = [nvidia] { return nvidia; },
                                  .max_unpacked_bytes = max_unpacked_bytes,
                                  .platform = &platform};
    return asio::co_spawn(io_, ensure_llama_runtime(state_, std::move(options)), asio::use_future)
        .get();
  }

  // Counts requests and not finished downloads, so 0 proves that a package was never even asked
  // for.
  std::size_t downloads_of(const std::string& name) {
    return releases_->http().requests_to("/download/" + name).size();
  }

  // The stages in order, with the download events of one package counted once.
  std::vector<std::string> stages() const {
    std::vector<std::string> seen;
    for (const ProgressSeen& event : progress()) {
      // Only neighbouring download events are merged. Any other stage reported twice in a row
      // shows up twice, and a second package's download appears again after the extraction in
      // between.
      if (seen.empty() || seen.back() != event.stage || event.stage != "Downloading runtime") {
        seen.push_back(event.stage);
      }
    }
    return seen;
  }
};

// Backend goes before age here: b3 is listed first but has only a CPU package, so the search goes
// on to b2, and b2's Vulkan package wins over its CPU one.
TEST_F(LlamaRuntimeInstallTest, WithoutNvidiaInstallsTheNewestReleaseWithAVulkanPackage) {
  serve({{.tag = "b3", .assets = {asset(cpu_name("b3"), package("b3"))}},
         {.tag = "b2", .assets = {asset(cpu_name("b2"), package("b2")),
                                  asset(vulkan_name("b2"), package("b2"))}}});
  const auto engine = install();
  ASSERT_TRUE(engine) << engine.error();
  // The package's top folder is kept below the runtime folder.
  EXPECT_EQ(*engine, runtime_folder() / "llama-b2" / "llama-server");
  EXPECT_EQ(read_file(*engine), "engine b2");
  EXPECT_EQ(read_file(runtime_folder() / "runtime-version.txt"),
            "tag=b2\npackage=" + vulkan_name("b2") + "\nbackend=vulkan\n");
  EXPECT_EQ(downloads_of(vulkan_name("b2")), 1u);
  EXPECT_EQ(downloads_of(cpu_name("b2")) + downloads_of(cpu_name("b3")), 0u);
  const auto list = releases_->http().requests_to(testing::kReleaseListPath);
  // One request for the list has to do, even though two releases are looked at.
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].header("user-agent"), "Vellumo/0.2.4");
  EXPECT_TRUE(staging_removed());
}

TEST_F(LlamaRuntimeInstallTest, ReportsTheStagesAndPercentsInOrder) {
  serve({{.tag = "b2", .assets = {asset(vulkan_name("b2"), package("b2"))}}});
  ASSERT_TRUE(install());
  EXPECT_EQ(stages(), (std::vector<std::string>{"Preparing runtime", "Installing runtime",
                                                "Downloading runtime", "Extracting runtime",
                                                "Runtime ready"}));
  const auto events = progress();
  EXPECT_EQ(events.front(), (ProgressSeen{"Preparing runtime", 3,
                                          "Checking the latest official llama.cpp Linux runtime\u2026"}));
  // The test package is far smaller than a megabyte, so its size is shown as 0.
  EXPECT_EQ(events[1], (ProgressSeen{"Installing runtime", 8, "Selected vulkan runtime b2 (0 MB total)"}));
  // Starting from 9 makes the first download event 10 or more, and each later one must be strictly
  // higher.
  int last = 9;
  // Events 0 and 1 are checked above and the final two below, so all between them must be
  // downloads. Adding 2 to i, not taking 2 from the size, avoids unsigned wrap-around on a short
  // list.
  for (std::size_t i = 2; i + 2 < events.size(); ++i) {
    EXPECT_EQ(events[i].stage, "Downloading runtime");
    EXPECT_GT(events[i].percent, last);
    EXPECT_TRUE(events[i].detail.starts_with("llama.cpp runtime: ")) << events[i].detail;
    last = events[i].percent;
  }
  EXPECT_EQ(last, 92);
  EXPECT_EQ(events[events.size() - 2],
            (ProgressSeen{"Extracting runtime", 92, "Extracting llama.cpp runtime\u2026"}));
  EXPECT_EQ(events.back(), (ProgressSeen{"Runtime ready", 94, "llama.cpp b2 installed with vulkan backend"}));
}

// The CPU package is taken once no listed release has a Vulkan one, and the choice starts again
// from the newest, so b3 is installed and not b2.
TEST_F(LlamaRuntimeInstallTest, WithoutAnyVulkanPackageInstallsTheNewestCpuPackage) {
  serve({{.tag = "b3", .assets = {asset(cpu_name("b3"), package("b3"))}},
         {.tag = "b2", .assets = {asset(cpu_name("b2"), package("b2"))}}});
  const auto engine = install();
  ASSERT_TRUE(engine) << engine.error();
  EXPECT_EQ(*engine, runtime_folder() / "llama-b3" / "llama-server");
  EXPECT_EQ(read_file(runtime_folder() / "runtime-version.txt"),
            "tag=b3\npackage=" + cpu_name("b3") + "\nbackend=cpu\n");
}

// With NVIDIA reported the choice is between CUDA and CPU. This release has no CUDA package, so
// the CPU one is installed although a Vulkan package is listed ahead of it.
TEST_F(LlamaRuntimeInstallTest, WithNvidiaToolsTheVulkanPackagesAreNotConsidered) {
  serve({{.tag = "b3", .assets = {asset(vulkan_name("b3"), package("b3")),
                                  asset(cpu_name("b3"), package("b3"))}}});
  const auto engine = install(/*nvidia=*/true);
  ASSERT_TRUE(engine) << engine.error();
  EXPECT_EQ(read_file(runtime_folder() / "runtime-version.txt"),
            "tag=b3\npackage=" + cpu_name("b3") + "\nbackend=cpu\n");
  EXPECT_EQ(downloads_of(vulkan_name("b3")), 0u);
}

// The Windows packages of a CUDA build: the engine, then its libraries over it.
std::vector<FakeRelease> cuda_releases() {
  const auto zip = [](std::vector<ArchiveEntry> entries) {
    return build_archive(ArchiveFormat::zip, entries);
  };
  const std::string engine = zip({{.name = "llama-server.exe", .content = "engine b3"},
                                  {.name = "ggml-cuda.dll", .content = "cuda backend"}});
  const std::string libraries = zip({{.name = "cudart64_12.dll", .content = "cuda runtime"}});
  return {{.tag = "b4", .assets = {asset("llama-b4-bin-win-cuda-12.4-x64.zip", engine),
                                   asset("llama-b4-bin-win-vulkan-x64.zip", engine)}},
          {.tag = "b3", .assets = {asset("llama-b3-bin-win-vulkan-x64.zip", engine),
                                   asset("cudart-llama-bin-win-cuda-12.4-x64.zip", libraries),
                                   asset("llama-b3-bin-win-cuda-12.4-x64.zip", engine)}}};
}

TEST_F(LlamaRuntimeInstallTest, WithNvidiaTheNewestCudaPairIsInstalledAfterAReleaseWithoutLibraries) {
  serve(cuda_releases());
  const auto engine = install(/*nvidia=*/true, kMaxUnpackedRuntimeBytes, kWindowsX64Runtime);
  ASSERT_TRUE(engine) << engine.error();
  // These packages have no top folder, so the engine lies directly in the runtime folder.
  EXPECT_EQ(*engine, runtime_folder() / "llama-server.exe");
  EXPECT_EQ(read_file(runtime_folder() / "cudart64_12.dll"), "cuda runtime");
  EXPECT_EQ(read_file(runtime_folder() / "runtime-version.txt"),
            "tag=b3\npackage=llama-b3-bin-win-cuda-12.4-x64.zip\nbackend=cuda-12.4\n");
  // The incomplete b4 is passed over from the list alone, without fetching its engine.
  EXPECT_EQ(downloads_of("llama-b4-bin-win-cuda-12.4-x64.zip"), 0u);
  EXPECT_EQ(stages(), (std::vector<std::string>{"Preparing runtime", "Installing runtime",
                                                "Downloading runtime", "Extracting runtime",
                                                "Downloading runtime", "Extracting runtime",
                                                "Runtime ready"}));
  // Percents of the extraction events so far. While it is empty, a download event belongs to the
  // engine; after the first entry it belongs to the libraries.
  std::vector<int> ends;
  for (const ProgressSeen& event : progress()) {
    if (event.stage == "Extracting runtime") {
      ends.push_back(event.percent);
      // The percent was pushed just before, so a size of 1 means the engine package.
      EXPECT_EQ(event.detail, ends.size() == 1 ? "Extracting llama.cpp CUDA engine\u2026"
                                               : "Extracting CUDA libraries\u2026");
    }
    if (event.stage == "Downloading runtime") {
      // The two downloads share one scale: the engine takes 10 to 48 and the libraries 49 to 92,
      // so the bar never falls back between them.
      EXPECT_TRUE(ends.empty() ? event.percent >= 10 && event.percent <= 48
                               : event.percent >= 49 && event.percent <= 92)
          << event.percent << " " << event.detail;
    }
  }
  EXPECT_EQ(ends, (std::vector<int>{48, 92}));
  EXPECT_EQ(progress().front().detail,
            "Checking the latest official llama.cpp Windows runtime\u2026");
  EXPECT_EQ(progress().back(),
            (ProgressSeen{"Runtime ready", 94, "llama.cpp b3 installed with cuda-12.4 backend"}));
}

TEST_F(LlamaRuntimeInstallTest, AFailedLibraryPackageLeavesNoEngineOfTheFirstPackage) {
  auto releases = cuda_releases();
  // Release 1, asset 1 is the library package of b3. The engine package keeps its good digest.
  releases[1].assets[1].digest = "sha256:" + std::string(64, 'f');
  serve(std::move(releases));
  const auto engine = install(/*nvidia=*/true, kMaxUnpackedRuntimeBytes, kWindowsX64Runtime);
  ASSERT_FALSE(engine);
  EXPECT_EQ(engine.error(),
            "CUDA libraries does not match the SHA-256 digest of its release; nothing was installed.");
  // The engine was fetched, yet the runtime folder stays empty: nothing goes there until both
  // packages have passed.
  EXPECT_EQ(downloads_of("llama-b3-bin-win-cuda-12.4-x64.zip"), 1u);
  EXPECT_TRUE(snapshot(runtime_folder()).empty());
  EXPECT_TRUE(staging_removed());
}

// The engine is found by its file name in a nested folder, with no version file beside it. A
// release is on offer, so the empty request log shows that the cache check comes before the
// release list.
TEST_F(LlamaRuntimeInstallTest, AnEngineAlreadyUnpackedIsUsedWithoutAnyRequest) {
  serve({{.tag = "b2", .assets = {asset(vulkan_name("b2"), package("b2"))}}});
  const fs::path cached = runtime_folder() / "build" / "bin" / "llama-server";
  fs::create_directories(cached.parent_path());
  std::ofstream(cached) << "cached engine";
  const auto engine = install();
  ASSERT_TRUE(engine) << engine.error();
  EXPECT_EQ(*engine, cached);
  EXPECT_EQ(progress(), (std::vector<ProgressSeen>{
                            {"Runtime cache hit", 94, "Using " + cached.string() + " \u2014 no download"}}));
  EXPECT_TRUE(releases_->http().requests().empty());
}

// The answer is valid JSON with a good status, but an object where an array of releases is
// expected, so it gets its own error.
TEST_F(LlamaRuntimeInstallTest, AnObjectAnswerIsRefused) {
  serve({});
  releases_->answer_list(testing::json_answer({{"message", "API rate limit exceeded"}}));
  const auto engine = install();
  ASSERT_FALSE(engine);
  EXPECT_EQ(engine.error(), "Unexpected llama.cpp release response.");
}

// Three kinds of failure stay apart: an empty list that reads well, an HTTP error status and a
// body that is no JSON. Errors are compared by their start, since the parser's own words follow
// the last one.
TEST_F(LlamaRuntimeInstallTest, ListFailuresAndAnEmptyListEndTheStep) {
  serve({});
  const std::vector<std::pair<testing::ScriptedAnswer, std::string>> cases = {
      {testing::json_answer(nlohmann::json::array()),
       "Could not find a compatible Linux llama.cpp runtime release."},
      {testing::json_answer({{"message", "Forbidden"}}, 403),
       "llama.cpp release lookup failed: HTTP status 403 Forbidden"},
      {{.status = 200, .body = "<html>", .content_type = "text/html"},
       "Invalid llama.cpp release response: "},
  };
  for (const auto& [answer, error] : cases) {
    releases_->answer_list(answer);
    const auto engine = install();
    ASSERT_FALSE(engine);
    EXPECT_TRUE(engine.error().starts_with(error)) << engine.error();
  }
}

// One row: an asset with a single flaw, and how the refusal must begin.
struct RefusalCase {
  std::string what;
  FakeReleaseAsset asset;
  std::string error;                 // the start of the error text
  std::uint64_t max_unpacked_bytes = kMaxUnpackedRuntimeBytes;
  // False for flaws seen in the release list itself, a missing digest or an http address, which
  // must stop the step before any download.
  bool downloaded = true;            // whether the package was requested at all
};

std::vector<RefusalCase> refusal_cases() {
  const std::string name = vulkan_name("b2");
  const auto zip = [](std::vector<ArchiveEntry> entries) {
    return build_archive(ArchiveFormat::zip, entries);
  };
  // Zip bytes under a name that ends in .tar.gz. The rows below still reach the checks on single
  // entries, so the format is not taken from the name.
  const std::string good = package("b2", ArchiveFormat::zip);
  // The engine plus 10000 empty files make 10001 entries, one above the bound.
  std::vector<ArchiveEntry> crowded = {
      {.name = "llama-b2/llama-server", .content = "e", .mode = 0755}};
  for (std::size_t i = 0; i < kMaxRuntimePackageEntries; ++i) {
    crowded.push_back({.name = "llama-b2/empty-" + std::to_string(i)});
  }
  // The bad entries follow a good engine entry, so an unpacking that wrote straight into the
  // runtime folder would leave that engine behind. The size row unpacks 3000 bytes against a bound
  // of 2000, and its message says 0 MiB because 2000 bytes are less than one whole MiB.
  return {
      {"a digest mismatch",
       {.name = name, .bytes = good, .digest = "sha256:" + std::string(64, '0')},
       "llama.cpp runtime does not match the SHA-256 digest of its release; nothing was "
       "installed."},
      {"a missing digest",
       {.name = name, .bytes = good, .digest = ""},
       "llama.cpp package " + name +
           " has no SHA-256 digest in its release; nothing was installed.",
       kMaxUnpackedRuntimeBytes,
       false},
      {"an http address",
       {.name = name, .bytes = good, .url = "http://github.com/" + name},
       "Runtime download refused: only https addresses of GitHub's release hosts are accepted",
       kMaxUnpackedRuntimeBytes,
       false},
      {"a parent part",
       {.name = name,
        .bytes = zip({{.name = "llama-b2/llama-server", .content = "e", .mode = 0755},
                      {.name = "../x", .content = "out"}})},
       "Refused runtime package entry ../x: a '..' part in the name"},
      {"an absolute name",
       {.name = name,
        .bytes = zip({{.name = "llama-b2/llama-server", .content = "e", .mode = 0755},
                      {.name = "/tmp/x", .content = "out"}})},
       "Refused runtime package entry /tmp/x: an absolute path"},
      {"a link out of the package",
       {.name = name,
        .bytes = zip({{.name = "llama-b2/llama-server", .content = "e", .mode = 0755},
                      {.name = "llama-b2/libllama.so",
                       .kind = ArchiveEntry::Kind::symlink,
                       .mode = 0777,
                       .link_target = "/etc/passwd"}})},
       "Refused runtime package entry llama-b2/libllama.so: links are not unpacked"},
      {"more than the bound",
       {.name = name,
        .bytes = zip(
            {{.name = "llama-b2/llama-server", .content = std::string(3000, 'e'), .mode = 0755}})},
       "Runtime package unpacks to more than 0 MiB",
       2000},
      {"more entries than the bound",
       {.name = name, .bytes = zip(crowded)},
       "Runtime package holds more than 10000 entries"},
      {"a download cut in the middle",
       {.name = name, .bytes = good, .cut_after = good.size() / 2},
       "Runtime download interrupted: "},
      {"a package without the engine",
       {.name = name, .bytes = zip({{.name = "llama-b2/README", .content = "r"}})},
       "llama.cpp package " + name +
           " downloaded, but llama-server was not found after extraction."},
  };
}

TEST_F(LlamaRuntimeInstallTest, EachRefusalLeavesTheRuntimeFolderAsItWas) {
  for (const RefusalCase& c : refusal_cases()) {
    SCOPED_TRACE(c.what);
    // A new sink for each row, so that stages() below sees the events of this row alone.
    sink_ = std::make_shared<testing::RecordingEventSink>();
    serve({{.tag = "b2", .assets = {c.asset}}});
    fs::create_directories(runtime_folder());
    // The version file of an earlier install is part of the snapshot, so a refusal that rewrote or
    // removed it would be noticed.
    std::ofstream(runtime_folder() / "runtime-version.txt") << "tag=b1\n";
    const auto before = snapshot(runtime_folder());
    const auto engine = install(false, c.max_unpacked_bytes);
    ASSERT_FALSE(engine);
    EXPECT_TRUE(engine.error().starts_with(c.error)) << engine.error();
    EXPECT_EQ(snapshot(runtime_folder()), before);
    // The place where "../x" would land if it were unpacked relative to the runtime folder.
    EXPECT_FALSE(fs::exists(runtime_folder().parent_path() / "x"));
    // Every row uses the same asset name, so the count is exact only because serve starts a new
    // request record for each.
    EXPECT_EQ(downloads_of(c.asset.name), c.downloaded ? 1u : 0u);
    EXPECT_TRUE(staging_removed());
    EXPECT_NE(stages().back(), "Runtime ready");
  }
}

TEST_F(LlamaRuntimeInstallTest, ACancelledInstallStopsTheDownloadAndLeavesTheRuntimeFolder) {
  serve({{.tag = "b2", .assets = {asset(vulkan_name("b2"), package("b2"))}}});
  fs::create_directories(runtime_folder());
  const auto before = snapshot(runtime_folder());
  const std::string path = "/download/" + vulkan_name("b2");
  // Holds back the answer to the download, so the cancellation is sure to arrive while it is under
  // way.
  releases_->http().hold(http::verb::get, path);
  asio::cancellation_signal cancel;
  auto done = asio::co_spawn(
      io_,
      ensure_llama_runtime(state_, {.nvidia_present = [] { return false; },
                                    .platform = &kLinuxX64Runtime}),
      asio::bind_cancellation_slot(cancel.slot(), asio::use_future));
  // The first request is the release list and the second the download; after both, the step is
  // waiting for the package.
  ASSERT_TRUE(releases_->http().wait_for_requests(2));
  // Emitted on io_ and not from the test thread, because a cancellation signal is not thread-safe
  // and the coroutine uses its slot there.
  asio::post(io_, [&] { cancel.emit(asio::cancellation_type::terminal); });
  bool stopped = false;
  // A cancelled coroutine may end with an error result or with an exception from get(); both count
  // as stopped.
  try {
    const auto engine = done.get();
    stopped = !engine.has_value();
  } catch (const std::exception&) {
    stopped = true;
  }
  // Let go only after the step has ended, so the end cannot be due to the package arriving.
  releases_->http().release(http::verb::get, path);
  EXPECT_TRUE(stopped);
  EXPECT_EQ(snapshot(runtime_folder()), before);
  EXPECT_TRUE(staging_removed());
}

TEST_F(LlamaRuntimeInstallTest, TheInstalledEngineIsFoundByTheLookupAndStarts) {
  std::ifstream engine_file(VELLUMO_FAKE_ENGINE, std::ios::binary);
  const std::string engine_bytes(std::istreambuf_iterator<char>(engine_file), {});
  // An unreadable file would give an empty string here, and the test would then install an engine
  // that cannot start.
  ASSERT_FALSE(engine_bytes.empty());
  const RuntimePlatform& platform = this_runtime_platform();
  // The package must match the system the test runs on, so both its format and its name are built
  // from the platform's own marker and prefix.
  const auto format =
      platform.vulkan.marker.ends_with(".zip") ? ArchiveFormat::zip : ArchiveFormat::tar_gz;
  const std::string package_name =
      std::string(platform.vulkan.prefix) + "b7" + std::string(platform.vulkan.marker);
  serve({{.tag = "b7",
          .assets = {asset(package_name,
                           build_archive(format, {{.name = "llama-b7/" +
                                                              std::string(platform.engine_file),
                                                   .content = engine_bytes,
                                                   .mode = 0755}}))}}});
  const auto engine = install(false, kMaxUnpackedRuntimeBytes, platform);
  ASSERT_TRUE(engine) << engine.error();
  // The look-up has to give the very path that the install returned, or a fresh runtime would be
  // installed and then not found.
  EXPECT_EQ(engine::resolve_llama_server_exe(""), *engine);
  // Port 0 lets the system choose a free port, so the start does not clash with another program.
  platform::ProcessSpec spec{.program = *engine, .args = {"--port", "0", "--exit-on-stdin-eof"}};
  const auto ran = platform::run_hidden_command(spec, std::chrono::seconds{30});
  ASSERT_TRUE(ran) << ran.error().text;
  // The greeting comes from the running engine, which proves that the unpacked file is whole and
  // kept its execute permission where the system needs one.
  EXPECT_TRUE(ran->stdout_bytes.starts_with("listening ")) << ran->stdout_bytes << ran->stderr_bytes;
}

}  // namespace
}  // namespace vellumo::catalog
