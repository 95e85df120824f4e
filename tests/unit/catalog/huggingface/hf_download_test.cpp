// The resumable download against the fake Hub over loopback HTTP (and HTTPS once), with real
// files in a temporary folder and shortened timings: resume, retries, split models, the digest
// check, cancel, the single slot and a full disk.
#include "catalog/huggingface/hf_download.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <algorithm>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/hashing.h"
#include "catalog/huggingface/hf_download_commands.h"
#include "core/async_runtime.h"
#include "fakes/fake_hub.h"
#include "support/eventually.h"
#include "support/file_text.h"
#include "support/recording_event_sink.h"
#include "support/temp_app_data.h"
#include "support/test_state.h"

namespace vellumo::catalog {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::hub_file_entry;
using testing::HubFileScript;

// Together these decide where the file lands: the slash becomes "--" and the first twelve digits
// of the revision name the next folder.
const std::string kRepo = "org/Model-GGUF";
const std::string kSha = "0123456789abcdef0123456789abcdef01234567";
const std::string kFile = "m-Q4_K_M.gguf";
// Small enough to be quick, yet above the 1000 and 3000 bytes at which scripts stall or cut the
// body.
constexpr std::uint64_t kSize = 5000;
// Compared in full, as the text also promises that the partial file stays.
const std::string kCancelled = "Download cancelled. Partial files retained for resume.";

// "GGUF" followed by `size` - 4 bytes that differ from file to file.
std::string gguf_bytes(std::uint64_t size, char seed = 'a') {
  // The header matters: a partial file of full size is taken as complete only if it starts with
  // "GGUF".
  std::string bytes = "GGUF";
  // Each byte depends on its position and the seed alone. A longer file therefore begins with the
  // shorter one, which lets a prefix serve as a true partial file, and another seed gives other
  // bytes of the same length.
  for (std::uint64_t i = 4; i < size; ++i) bytes.push_back(static_cast<char>(seed + i % 23));
  return bytes;
}

// Short enough for a test, long enough that a loopback answer never looks stalled.
HfDownloadTiming short_timing() {
  // `quiet_check` has to stay well below `stall_limit`, so that "waiting" is reported before a
  // silent attempt is given up. With no spacing between download reports, none is held back for
  // coming too soon.
  return {.retry_pause_step = 10ms,
          .head_wait = 10s,
          .connecting_repeat = 1s,
          .quiet_check = 50ms,
          .stall_limit = 2s,
          .download_report_spacing = 0ms,
          .waiting_report_spacing = 1s};
}

// One report as the window received it.
struct Report {
  std::string status;
  std::string file;
  std::uint64_t downloaded;
  std::uint64_t total;
  // Lets whole lists of reports be compared in one EXPECT_EQ.
  bool operator==(const Report&) const = default;
};

// Used by GoogleTest to print a report when a comparison fails; without it the message would show
// raw bytes.
std::ostream& operator<<(std::ostream& out, const Report& r) {
  return out << r.status << " " << r.file << " " << r.downloaded << "/" << r.total;
}

class HfDownloadTest : public testing::TempAppDataTest {
 protected:
  // The default keeps the class usable by TEST_F, which constructs it without arguments.
  explicit HfDownloadTest(bool tls = false) : hub_(tls) {}

  void SetUp() override {
    TempAppDataTest::SetUp();
    // Has to run before the first `start`, which puts the download on this runtime's executor.
    runtime_.start();
    ASSERT_TRUE(app_.app_handle.set(events_));
  }

  void TearDown() override {
    // Stopped before the base class is torn down, so no download work is still using the files and
    // the state of the test.
    runtime_.stop();
    TempAppDataTest::TearDown();
  }

  // Publishes `files` (path and bytes) in the repository's tree, with their digests when told,
  // and serves them from disk.
  void publish(const std::map<std::string, std::string>& files, bool digests = false) {
    std::vector<nlohmann::json> tree;
    for (const auto& [path, bytes] : files) {
      // Size and digest come from `bytes` as they are now. A test that rewrites the served file
      // afterwards thus gets a Hub whose listing and content disagree.
      tree.push_back(hub_file_entry(path, bytes.size(),
                                    digests ? std::optional(sha256_hex(bytes)) : std::nullopt));
      const fs::path source = root() / "hub" / path;
      fs::create_directories(source.parent_path());
      testing::write_text(source, bytes);
      hub_.serve_file(kRepo, kSha, path, source);
    }
    hub_.set_repo(kRepo, kSha, tree);
  }

  // Returns at once and leaves the download running on the runtime's threads. It works on members
  // of this fixture, so a test has to wait for the future before it ends.
  std::future<Result<engine::ModelFileInfo>> start(std::string filename = kFile,
                                                   std::optional<std::string> token = {}) {
    HfDownloadRequest request{.repo = kRepo,
                              .filename = std::move(filename),
                              .folder = folder().string(),
                              .token = std::move(token)};
    // `use_future` turns the coroutine's result into a std::future that the test thread can block
    // on.
    return boost::asio::co_spawn(
        runtime_.executor(),
        download_hf_gguf(download_, app_, std::move(request), hub_.hub(), short_timing()),
        boost::asio::use_future);
  }

  // Blocks the test thread until the download has ended, so all its reports are in when this
  // returns.
  Result<engine::ModelFileInfo> download(std::string filename = kFile) {
    return start(std::move(filename)).get();
  }

  fs::path folder() const { return root() / "models"; }
  fs::path target(const std::string& path = kFile) const {
    // Builds the expected place by hand rather than through the code under test, so a change of
    // the folder layout fails here.
    return folder() / "org--Model-GGUF" / kSha.substr(0, 12) / path;
  }
  fs::path partial(const std::string& path = kFile) const {
    // ".part" is added to the text of the path; joining it with "/" would name a file in a folder
    // instead.
    return fs::path(target(path).string() + ".part");
  }
  void leave_partial(const std::string& bytes, const std::string& path = kFile) {
    // The folders are missing until a download has run, so they are made first.
    fs::create_directories(partial(path).parent_path());
    testing::write_text(partial(path), bytes);
  }

  // The requests of the file host, in order.
  std::vector<testing::HubRequest> file_requests() const {
    std::vector<testing::HubRequest> files;
    for (auto& request : hub_.requests()) {
      // The Hub has two listeners: "hub" answers the listing and "files" the content. Retry and
      // resume counts concern the second alone.
      if (request.listener == "files") files.push_back(request);
    }
    return files;
  }

  std::vector<Report> reports() {
    std::vector<Report> out;
    for (const auto& event : events_->events()) {
      const auto& p = event.payload;
      // The JSON values are converted to the field types here; a renamed payload key breaks the
      // tests at this place.
      out.push_back({p["status"], p["file"], p["downloadedBytes"], p["totalBytes"]});
    }
    return out;
  }

  // The reports without the repeated "connecting", "download" and "waiting" ones in between, so
  // that a test reads the stages.
  std::vector<Report> stages() {
    std::vector<Report> out;
    for (const Report& report : reports()) {
      if (!out.empty() && out.back().status == report.status &&
          (report.status == "connecting" || report.status == "download" ||
           report.status == "waiting")) {
        // Keeps the newest of a run, so "download" at 1000 and then at 5000 leaves one entry at
        // 5000. How many chunks a body arrives in then makes no difference.
        out.back() = report;
      } else {
        out.push_back(report);
      }
    }
    return out;
  }

  // Can be polled while a download runs, since it reads the events afresh each time.
  bool saw(const std::string& status) {
    for (const Report& report : reports()) {
      if (report.status == status) return true;
    }
    return false;
  }

  testing::FakeHub hub_;
  // Declared before `app_`, which holds its executors. Members are destroyed in reverse order, so
  // the runtime outlives the state that refers to it.
  core::AsyncRuntime runtime_{1, 2};
  core::RuntimeState app_{testing::with_request_queue(
      {.blocking = runtime_.blocking_executor(), .executor = runtime_.executor()})};
  core::HfDownloadState download_;
  std::shared_ptr<testing::RecordingEventSink> events_ =
      std::make_shared<testing::RecordingEventSink>();
};

TEST_F(HfDownloadTest, ReportsEveryStageAndAnswersTheModelRecord) {
  const std::string bytes = gguf_bytes(kSize);
  publish({{kFile, bytes}}, true);
  const auto model = download();
  ASSERT_TRUE(model) << model.error();
  EXPECT_EQ(model->path, target().string());
  EXPECT_EQ(model->name, kFile);
  EXPECT_EQ(model->size_bytes, kSize);
  EXPECT_EQ(testing::read_text(target()).value_or(""), bytes);
  EXPECT_FALSE(fs::exists(partial()));
  // "download" shows the last count of its run. "verifying" appears although nothing is split, and
  // still before "complete".
  EXPECT_EQ(stages(), (std::vector<Report>{{"metadata", kFile, 0, 0},
                                           {"preparing", kFile, 0, kSize},
                                           {"connecting", kFile, 0, kSize},
                                           {"download", kFile, kSize, kSize},
                                           {"verifying", kFile, kSize, kSize},
                                           {"complete", kFile, kSize, kSize}}));
  EXPECT_EQ(download_status_snapshot(download_)->status, "complete");
  // The slot is empty again, which is what lets the next download in.
  EXPECT_EQ(download_.active_download.get(), core::HfCancelFlag{});
}

// A partial file left by an earlier try, and how the file host answers the attempt.
struct ResumeCase {
  std::string name;
  std::string partial;  // bytes of the partial file; "" for none
  std::optional<HubFileScript> script;
  // An empty string stands for a request that came without the header, that is, for a download
  // from the first byte.
  std::optional<std::string> range;  // the "range" header the file host saw; none: no request
  std::string error;                 // "" for success
};

class HfDownloadResume : public HfDownloadTest, public ::testing::WithParamInterface<ResumeCase> {};

TEST_P(HfDownloadResume, ContinuesFromThePartialFile) {
  const ResumeCase& c = GetParam();
  const std::string bytes = gguf_bytes(kSize);
  publish({{kFile, bytes}});
  if (!c.partial.empty()) leave_partial(c.partial);
  // Without a script the file host answers normally and honours the range.
  if (c.script) hub_.script_file(kFile, {*c.script});

  const auto model = download();
  const auto files = file_requests();
  // Tests whether a request is expected at all; the empty string counts as one, and the comparison
  // below turns it into a missing header.
  if (c.range) {
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].header("range"), c.range == "" ? std::nullopt : c.range);
  } else {
    EXPECT_TRUE(files.empty());
  }
  if (!c.error.empty()) {
    ASSERT_FALSE(model);
    EXPECT_EQ(model.error(), c.error);
    // A refused answer must leave the partial file byte for byte as it was, so that the user can
    // try again.
    EXPECT_EQ(testing::read_text(partial()).value_or(""), c.partial);
    return;
  }
  ASSERT_TRUE(model) << model.error();
  EXPECT_EQ(testing::read_text(target()).value_or(""), bytes);
  EXPECT_FALSE(fs::exists(partial()));
}

// No digest is published here, so size and header alone decide what happens to a partial file.
// Appending a body that starts at byte 0 behind 1000 bytes would spoil the file, hence the refused
// 206; a 200 is fine because the file is rewritten, and the 'x' bytes show that none survive. 5001
// bytes are too many and are fetched anew without a range. Exactly 5000 bytes need no request,
// unless "GGUF" is missing at the start.
INSTANTIATE_TEST_SUITE_P(
    Table, HfDownloadResume,
    ::testing::Values(ResumeCase{"ARangedRequestIsAppended", gguf_bytes(kSize).substr(0, 1000),
                                 std::nullopt, "bytes=1000-", ""},
                      ResumeCase{"A206FromByteZeroIsRefused", gguf_bytes(kSize).substr(0, 1000),
                                 HubFileScript{.content_range = "bytes 0-4999/5000"}, "bytes=1000-",
                                 "Unexpected resume response; retry download"},
                      ResumeCase{"A200RewritesTheFile", std::string(1000, 'x'),
                                 HubFileScript{.ignore_range = true}, "bytes=1000-", ""},
                      ResumeCase{"AnOversizedPartialFileIsFetchedAgain", gguf_bytes(kSize + 1),
                                 std::nullopt, "", ""},
                      ResumeCase{"ACompletePartialFileIsMovedIntoPlace", gguf_bytes(kSize),
                                 std::nullopt, std::nullopt, ""},
                      ResumeCase{"ACompletePartialFileWithoutTheHeaderIsFetchedAgain",
                                 "XXXX" + gguf_bytes(kSize).substr(4), std::nullopt, "", ""}),
    [](const auto& test) { return test.param.name; });

// How the file host answers every attempt, and the download's end.
struct RetryCase {
  std::string name;
  // Used one per request, in order. The last one goes on answering when the list is used up, so a
  // single 503 serves all three attempts.
  std::vector<HubFileScript> scripts;
  std::size_t requests;
  // One less than the requests: the report comes between two attempts and not after the last.
  std::size_t retrying_reports;
  std::string error;
};

class HfDownloadRetries : public HfDownloadTest, public ::testing::WithParamInterface<RetryCase> {};

TEST_P(HfDownloadRetries, TryTransientFailuresThreeTimes) {
  const RetryCase& c = GetParam();
  publish({{kFile, gguf_bytes(kSize)}});
  hub_.script_file(kFile, c.scripts);
  const auto model = download();
  EXPECT_EQ(file_requests().size(), c.requests);
  std::size_t retrying = 0;
  // Adds 1 for each match, as the comparison converts to 0 or 1.
  for (const Report& report : reports()) retrying += report.status == "retrying";
  EXPECT_EQ(retrying, c.retrying_reports);
  if (c.error.empty()) {
    EXPECT_TRUE(model) << model.error();
    return;
  }
  ASSERT_FALSE(model);
  EXPECT_EQ(model.error(), c.error);
  // The final error repeats the byte count of the report before it, so the progress shown does not
  // fall back to zero.
  EXPECT_EQ(reports().back(), (Report{"error", kFile, reports().end()[-2].downloaded, kSize}));
}

// A 503 is tried three times, a 404 once, since asking again would not change it. In the last row
// the first answer stops after 3000 bytes and the empty script serves the second request normally.
INSTANTIATE_TEST_SUITE_P(
    Table, HfDownloadRetries,
    ::testing::Values(RetryCase{"ThreeUnavailableAnswersEndTheDownload",
                                {{.status = 503}},
                                3,
                                2,
                                "Download m-Q4_K_M.gguf: HTTP 503 Service Unavailable (check repo "
                                "access/token)"},
                      RetryCase{
                          "ANotFoundEndsAfterOneRequest",
                          {{.status = 404}},
                          1,
                          0,
                          "Download m-Q4_K_M.gguf: HTTP 404 Not Found (check repo access/token)"},
                      RetryCase{"ACutBodyIsResumed", {{.cut_after = 3000}, {}}, 2, 1, ""}),
    [](const auto& test) { return test.param.name; });

TEST_F(HfDownloadTest, AStallEndsTheAttemptAndTheNextResumesFromTheBytesOnDisk) {
  publish({{kFile, gguf_bytes(kSize)}});
  // The first answer sends one chunk of 1000 bytes and falls silent; the second is a normal one.
  hub_.script_file(kFile, {{.stall_after = 1000, .chunk_size = 1000}, {}});
  const auto model = download();
  ASSERT_TRUE(model) << model.error();
  const auto files = file_requests();
  ASSERT_EQ(files.size(), 2u);
  // Asks for what is missing on disk and does not start over.
  EXPECT_EQ(files[1].header("range"), "bytes=1000-");
  EXPECT_TRUE(saw("waiting"));
  const auto all = reports();
  const auto retrying =
      std::find_if(all.begin(), all.end(), [](const Report& r) { return r.status == "retrying"; });
  // Must hold before the iterator is dereferenced.
  ASSERT_NE(retrying, all.end());
  // The count stays at the 1000 bytes already saved while the next attempt is prepared.
  EXPECT_EQ(*retrying, (Report{"retrying", kFile, 1000, kSize}));
}

TEST_F(HfDownloadTest, ABodyLongerThanPublishedEndsWithoutRetry) {
  publish({{kFile, gguf_bytes(kSize)}});
  // Replaced after publishing, so the listing says 5000 bytes while the host sends 5010.
  testing::write_text(root() / "hub" / kFile, gguf_bytes(kSize + 10));
  const auto model = download();
  ASSERT_FALSE(model);
  EXPECT_EQ(model.error(), "Received more bytes than published file size");
  EXPECT_EQ(file_requests().size(), 1u);
  // The file is left too long on purpose of the check: a next download finds it above the
  // published size and fetches it from the start.
  EXPECT_GT(fs::file_size(partial()), kSize);
}

TEST_F(HfDownloadTest, ASplitModelResumesTheFailedShardAndSkipsTheFinishedOne) {
  const std::string first = "big-00001-of-00002.gguf";
  const std::string second = "big-00002-of-00002.gguf";
  publish({{first, gguf_bytes(3000, 'b')}, {second, gguf_bytes(4000, 'c')}}, true);
  // The first download uses up three answers, the cut and both 503, which are its three attempts.
  // The empty script is left for the second download.
  hub_.script_file(second, {{.cut_after = 1500}, {.status = 503}, {.status = 503}, {}});
  const auto failed = download(first);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(),
            "Download big-00002-of-00002.gguf: HTTP 503 Service Unavailable "
            "(check repo access/token)");
  // A finished shard is moved into place by itself, without waiting for the rest of the set.
  EXPECT_TRUE(fs::exists(target(first)));

  const std::size_t before = file_requests().size();
  const auto model = download(first);
  ASSERT_TRUE(model) << model.error();
  EXPECT_EQ(model->size_bytes, 7000u);
  const auto files = file_requests();
  // One more request in all, so the finished shard is not asked for again.
  ASSERT_EQ(files.size(), before + 1);
  EXPECT_NE(files.back().target.find(second), std::string::npos);
  // The 1500 bytes from the cut answer outlived both 503 attempts and the end of the first
  // download.
  EXPECT_EQ(files.back().header("range"), "bytes=1500-");

  // A fresh sink, so that the list below holds the third download alone.
  events_ = std::make_shared<testing::RecordingEventSink>();
  ASSERT_TRUE(app_.app_handle.set(events_));
  ASSERT_TRUE(download(first));
  EXPECT_EQ(file_requests().size(), before + 1);
  // With both shards in place nothing is requested, but the reports still count them, adding up
  // over the set: 3000, then 3000 + 4000. The stages around them carry the name of the first
  // shard.
  EXPECT_EQ(reports(), (std::vector<Report>{{"metadata", first, 0, 0},
                                            {"preparing", first, 0, 7000},
                                            {"download", first, 3000, 7000},
                                            {"download", second, 7000, 7000},
                                            {"verifying", first, 7000, 7000},
                                            {"complete", first, 7000, 7000}}));
}

TEST_F(HfDownloadTest, AWrongDigestRemovesThePartialFileAndPlacesNothing) {
  publish({{kFile, gguf_bytes(kSize)}}, true);
  // Same length and same header but other bytes than published, so nothing except the digest can
  // tell the difference.
  testing::write_text(root() / "hub" / kFile, gguf_bytes(kSize, 'z'));
  const auto model = download();
  ASSERT_FALSE(model);
  EXPECT_EQ(model.error(),
            "SHA-256 of m-Q4_K_M.gguf differs from Hugging Face metadata. The "
            "partial file was removed; download again.");
  // Left behind, it would have the right size and header and look like a finished download to the
  // next try.
  EXPECT_FALSE(fs::exists(partial()));
  EXPECT_FALSE(fs::exists(target()));
}

TEST_F(HfDownloadTest, ACancelMidBodyKeepsThePartialFile) {
  publish({{kFile, gguf_bytes(kSize)}});
  hub_.script_file(kFile, {{.stall_after = 1000, .chunk_size = 1000}});
  auto running = start();
  // Once "waiting" is seen, the 1000 bytes have arrived and the body is silent, so the cancel
  // surely lands in the middle of it.
  ASSERT_TRUE(testing::eventually([&] { return saw("waiting"); }));
  // The first download still holds the slot. The refused one must not disturb it, as the checks
  // after it show.
  EXPECT_EQ(start().get().error(), "Another Hugging Face download is in progress");
  EXPECT_TRUE(request_download_cancel(download_));
  const auto model = running.get();
  ASSERT_FALSE(model);
  EXPECT_EQ(model.error(), kCancelled);
  // The cancel ends the download with a status of its own rather than "error", and with the bytes
  // reached.
  EXPECT_EQ(reports().back(), (Report{"cancelled", kFile, 1000, kSize}));
  EXPECT_EQ(fs::file_size(partial()), 1000u);
  // Nothing is left to cancel once the future has delivered its result.
  EXPECT_FALSE(request_download_cancel(download_));

  // Replaces the stalling script, which would otherwise answer again.
  hub_.script_file(kFile, {{}});
  EXPECT_TRUE(download()) << "a new download is admitted once the first has ended";
}

// The full disk is Linux's /dev/full behind the partial file's name.
#ifdef __linux__
TEST_F(HfDownloadTest, AFullDiskEndsTheDownload) {
  publish({{kFile, gguf_bytes(kSize)}});
  fs::create_directories(partial().parent_path());
  // Opening the partial file follows the link, and Linux fails writes to /dev/full with "no space
  // left", so no real disk has to be filled.
  fs::create_symlink("/dev/full", partial());
  const auto model = download();
  ASSERT_FALSE(model);
  EXPECT_EQ(model.error(), "Cannot write download: No space left on device");
}
#endif

TEST_F(HfDownloadTest, AFileNameOfNoVariantEndsAfterTheListing) {
  publish({{kFile, gguf_bytes(kSize)}});
  const auto model = download("other.gguf");
  ASSERT_FALSE(model);
  EXPECT_EQ(model.error(), "Selected GGUF not found, or some split shards are missing");
  // Ends before "preparing", so no size is known and both counts are 0. The file is named as it
  // was asked for.
  EXPECT_EQ(reports(),
            (std::vector<Report>{{"metadata", "other.gguf", 0, 0}, {"error", "other.gguf", 0, 0}}));
}

TEST(HfDownloadRetryRule, NamesTheTransientFailures) {
  // The rule goes by the text of the message. Whoever rewords one of these errors where it is made
  // has to keep the part matched here, or the failure is no longer retried.
  for (const char* text :
       {"Download m.gguf connection failed: x", "Download connection timed out after 45 seconds",
        "Network download interrupted: x. Retry to resume.",
        "Download stalled: no network data for 45 seconds. Retry will resume.",
        "Incomplete download m.gguf: 1 / 2 bytes. Retry to resume.", "Download m.gguf: HTTP 408 x",
        "Download m.gguf: HTTP 429 x", "Download m.gguf: HTTP 500 x", "Download m.gguf: HTTP 502 x",
        "Download m.gguf: HTTP 503 x", "Download m.gguf: HTTP 504 x"}) {
    EXPECT_TRUE(is_retryable_download_error(text)) << text;
  }
  // Near misses: the match respects case ("download stalled"), and 501 is not among the transient
  // codes. A write error is final, since a new request would not free the disk.
  for (const char* text : {"Download m.gguf: HTTP 404 Not Found", "Unexpected resume response",
                           "Cannot write download: x", "download stalled", "HTTP 501"}) {
    EXPECT_FALSE(is_retryable_download_error(text)) << text;
  }
}

class HfDownloadTlsTest : public HfDownloadTest {
 protected:
  // Same fixture and helpers, with the fake Hub speaking TLS.
  HfDownloadTlsTest() : HfDownloadTest(true) {}
};

TEST_F(HfDownloadTlsTest, FetchesOverHttpsAndKeepsTheTokenOnTheHub) {
  publish({{kFile, gguf_bytes(kSize)}}, true);
  const auto model = start(kFile, "hf_secret").get();
  ASSERT_TRUE(model) << model.error();
  for (const auto& request : hub_.requests()) {
    const bool hub = request.listener == "hub";
    // Checked both ways: each request to the Hub carries the token, and none to the file host
    // does, where the content comes from.
    EXPECT_EQ(request.header("authorization").has_value(), hub) << request.target;
  }
  for (const auto& event : events_->events()) {
    // Searches the whole payload as text, so the token would be found in whichever field it
    // slipped into.
    EXPECT_EQ(event.payload.dump().find("hf_secret"), std::string::npos);
  }
}

}  // namespace
}  // namespace vellumo::catalog
