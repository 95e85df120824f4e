// Update checks against the HTTPS update server double: what each check publishes and answers,
// with and without the background prefetch and a cached installer.
#include "update/update_check.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <chrono>
#include <future>
#include <ostream>
#include <string>
#include <vector>

#include "core/app_update_status_json.h"
#include "support/eventually.h"
#include "support/file_text.h"
#include "unit/update/update_fixture.h"
#include "update/update_cache.h"
#include "update/update_status.h"

namespace vellumo::update {
namespace {

using nlohmann::ordered_json;
using testing::UpdateServerAnswer;

// Each test sets what the server double serves, runs a check to its end, and compares three
// traces: the returned status, the list of published statuses, and the requests the server
// counted. The shared update state outlives a single check, so a second check in the same test
// starts from what the first one left there.
class UpdateCheckTest : public UpdateFixture {
 protected:
  // The two flags are independent. The tests pass (true, false) for a check that only reports and
  // (false, true) for one that goes on to download.
  core::AppUpdateStatus check(bool manual, bool prefetch) {
    return run(check_and_prefetch_update(state_, update_, manual, prefetch, options()));
  }
  // Goes through the same JSON conversion as the published statuses, so that answers can be
  // compared as text, including field order and left-out fields.
  ordered_json check_json(bool manual, bool prefetch) {
    return core::app_update_status_json(check(manual, prefetch));
  }
  // Counts requests that reached the server, so zero means that no download was started, not
  // merely that none succeeded.
  std::size_t downloads() const { return server_.requests_to(std::string(kInstallerPath)); }
  std::filesystem::path cache_file() const {
    return local_app_data() / "Vellumo" / "updates" / "cache" / "Vellumo-0.7.35.update";
  }
  // Folds two cases into one: a record that cannot be accessed and a record without a release both
  // give nullopt.
  std::optional<core::AppUpdateRelease> remembered() {
    return update_.record.with([](core::AppUpdateRecord& record) { return record.release; })
        .value_or(std::nullopt);
  }
};

// The order of the fields matters, since the tests compare dumped text.
const char kReleaseFields[] =
    R"("version":"0.7.35","notes":"Fixes","pubDate":"2026-12-01T00:00:00Z")";

// Puts `rest` directly before the closing brace, so a non-empty `rest` has to begin with its own
// comma. For example, "up_to_date" and false give
// {"status":"up_to_date","currentVersion":"0.7.34","manual":false}.
std::string status_text(const char* word, bool manual, const std::string& rest = "") {
  return std::string(R"({"status":")") + word + R"(","currentVersion":"0.7.34","manual":)" +
         (manual ? "true" : "false") + rest + "}";
}

TEST_F(UpdateCheckTest, AManualCheckAnswersAvailableWithoutADownload) {
  serve_installer();
  const ordered_json answer = check_json(true, false);
  const std::string available = status_text("available", true, std::string(",") + kReleaseFields);
  EXPECT_EQ(answer.dump(), available);
  ASSERT_EQ(statuses().size(), 2u);
  EXPECT_EQ(statuses()[0].dump(), status_text("checking", true));
  EXPECT_EQ(statuses()[1].dump(), available);
  EXPECT_EQ(downloads(), 0u);
  ASSERT_TRUE(remembered());
  EXPECT_EQ(remembered()->version, "0.7.35");
  // Holds whichever operand is evaluated first: the state keeps the last published status, and
  // repeating the check ends in the same one.
  EXPECT_EQ(current_update_status(update_), check(true, false));
  // The check has to give the busy mark back, because a later check that finds it taken does no
  // work.
  EXPECT_EQ(update_.busy.load(), 0);
}

TEST_F(UpdateCheckTest, ABackgroundCheckPrefetchesTheInstallerIntoTheCache) {
  serve_installer();
  const ordered_json answer = check_json(false, true);
  const std::string size = std::to_string(installer_.size());
  const std::string ready =
      status_text("ready", false,
                  std::string(",") + kReleaseFields + R"(,"downloaded":)" + size +
                      R"(,"contentLength":)" + size + R"(,"percent":100)");
  EXPECT_EQ(answer.dump(), ready);
  const std::vector<std::string> words = status_words();
  // The shortest run is checking, available, the first downloading, one progress status and ready.
  // How many progress statuses come in between depends on how the bytes arrive, so only a minimum
  // is fixed.
  ASSERT_GE(words.size(), 5u);
  EXPECT_EQ(std::vector(words.begin(), words.begin() + 3),
            (std::vector<std::string>{"checking", "available", "downloading"}));
  // The first downloading status goes out before the length is known: it has a percentage of 0 but
  // no contentLength.
  EXPECT_EQ(statuses()[2].dump(),
            status_text("downloading", false,
                        std::string(",") + kReleaseFields + R"(,"downloaded":0,"percent":0)"));
  // Covers the progress statuses only: the first three were checked above, and `i + 1 < size`
  // leaves out the closing ready status.
  for (std::size_t i = 3; i + 1 < words.size(); ++i) {
    EXPECT_EQ(words[i], "downloading");
    EXPECT_EQ(statuses()[i]["contentLength"], installer_.size());
  }
  EXPECT_EQ(statuses().back().dump(), ready);
  // The last progress status before ready must already show 100, so the percentage does not jump
  // at the end.
  EXPECT_EQ(statuses()[words.size() - 2]["percent"], 100);
  EXPECT_EQ(testing::read_text(cache_file()), installer_);
  EXPECT_EQ(downloads(), 1u);
}

TEST_F(UpdateCheckTest, AVerifiedCachedInstallerAnswersReadyAndDownloadsNothing) {
  serve_installer();
  // Fills the cache directly, without a download, so that the request count stays at zero unless a
  // check downloads.
  ASSERT_TRUE(write_cached_installer("0.7.35", installer_));
  for (const bool manual : {true, false}) {
    // The first round is a manual check without prefetch, the second a background check with it.
    // Both go from checking straight to ready, with no available status between them.
    const core::AppUpdateStatus status = check(manual, !manual);
    EXPECT_EQ(status.status, core::UpdatePhase::ready);
    EXPECT_EQ(status.manual, manual);
    EXPECT_EQ(status.percent, 100);
    EXPECT_EQ(status.downloaded, installer_.size());
    EXPECT_EQ(status.content_length, installer_.size());
  }
  EXPECT_EQ(status_words(), (std::vector<std::string>{"checking", "ready", "checking", "ready"}));
  EXPECT_EQ(downloads(), 0u);
}

TEST_F(UpdateCheckTest, ABadlySignedCacheFileIsIgnoredKeptAndReplacedByTheNextDownload) {
  serve_installer();
  std::string tampered = installer_;
  // Flips one bit and keeps the length, so that a comparison of sizes could not tell this file
  // from the real installer. Only the signature check can.
  tampered[0] ^= 0x01;
  ASSERT_TRUE(write_cached_installer("0.7.35", tampered));
  // Without prefetch the bad file makes the check answer available, as if nothing were cached, and
  // the file is left as it is. The next check, with prefetch, downloads once and overwrites it.
  EXPECT_EQ(check(true, false).status, core::UpdatePhase::available);
  EXPECT_EQ(testing::read_text(cache_file()), tampered);
  EXPECT_EQ(check(false, true).status, core::UpdatePhase::ready);
  EXPECT_EQ(testing::read_text(cache_file()), installer_);
  EXPECT_EQ(downloads(), 1u);
}

TEST_F(UpdateCheckTest, NoNewerReleaseLeavesTheRememberedOneAlone) {
  serve_installer();
  ASSERT_EQ(check(true, false).status, core::UpdatePhase::available);
  // The manifest now announces the running version, 0.7.34, which is not newer. The release found
  // by the first check must survive this, as the answer "up_to_date" does not clear it.
  server_.set_manifest(manifest("0.7.34", kInstallerPath, "installer-0.7.35"));
  EXPECT_EQ(check_json(false, true).dump(), status_text("up_to_date", false));
  ASSERT_TRUE(remembered());
  EXPECT_EQ(remembered()->version, "0.7.35");
}

TEST_F(UpdateCheckTest, ANumericPubDateGivesNoPubDate) {
  // A date of the wrong type is dropped without failing the check: the version is still reported.
  server_.set_manifest(
      manifest("0.7.35", kInstallerPath, "installer-0.7.35", {{"pub_date", 1764547200}}));
  const ordered_json answer = check_json(true, false);
  EXPECT_FALSE(answer.contains("pubDate")) << answer;
  EXPECT_EQ(answer["version"], "0.7.35");
}

// One failure and the exact text it publishes. The start of the text names the stage that failed:
// creating the client, checking the manifest or downloading. Only failures of the download stage
// carry release fields, because only then has a manifest been accepted.
struct FailedCheckCase {
  const char* name;
  const char* signature;            // of the served installer
  nlohmann::json manifest_changes;  // on top of the served manifest
  std::string endpoint_scheme;      // replaces "https" of the endpoint when not empty
  std::string error;
  bool has_release;  // the error carries the release fields
};

// Test names in gtest's output.
void PrintTo(const FailedCheckCase& test, std::ostream* out) { *out << test.name; }

class FailedCheckTest : public UpdateCheckTest,
                        public ::testing::WithParamInterface<FailedCheckCase> {};

TEST_P(FailedCheckTest, PublishesItsTextWithItsPrefix) {
  const FailedCheckCase& failure = GetParam();
  serve_release(installer_, failure.signature);
  server_.set_manifest(
      manifest("0.7.35", kInstallerPath, failure.signature, failure.manifest_changes));
  UpdateOptions with = options();
  if (!failure.endpoint_scheme.empty()) {
    with.settings.endpoint.replace(0, 5, failure.endpoint_scheme);
  }
  const core::AppUpdateStatus status =
      run(check_and_prefetch_update(state_, update_, false, true, with));
  EXPECT_EQ(status.status, core::UpdatePhase::error);
  EXPECT_EQ(status.error, failure.error);
  // Checks both directions: an early failure must not show a version, and a download failure must
  // not lose it.
  EXPECT_EQ(status.version.has_value(), failure.has_release);
  if (failure.has_release) {
    EXPECT_EQ(status.notes, "Fixes");
    EXPECT_EQ(status.pub_date, "2026-12-01T00:00:00Z");
  }
  // The returned status and the last published one must agree, so that a caller and a listener see
  // the same failure.
  EXPECT_EQ(core::app_update_status_json(status), statuses().back());
  // An error path has to release the busy mark as well, or every later check would only repeat
  // this error.
  EXPECT_EQ(update_.busy.load(), 0);
}

// The first two cases fail before a download: a plain endpoint when the client is created, a plain
// download URL when the manifest is checked. The other three reach the signature check, where the
// served bytes are the same installer and only the signature differs.
INSTANTIATE_TEST_SUITE_P(
    Failures, FailedCheckTest,
    ::testing::Values(
        FailedCheckCase{"HttpEndpoint", "installer-0.7.35", nlohmann::json::object(), "http",
                        "Cannot initialize the update client: The configured updater endpoint "
                        "must use a secure protocol like `https`.",
                        false},
        FailedCheckCase{"HttpUrl",
                        "installer-0.7.35",
                        {{"url", "http://127.0.0.1/Vellumo_0.7.35_x64-setup.exe"}},
                        "",
                        "Cannot check for updates: The update's download URL must use a secure "
                        "protocol like `https`.",
                        false},
        // The payload's signature on the installer's bytes.
        FailedCheckCase{"BadSignature", "payload-0.7.35", nlohmann::json::object(), "",
                        "Update download failed: The update installer does not match its "
                        "signature",
                        true},
        FailedCheckCase{"MissingVersion", "installer-unversioned", nlohmann::json::object(), "",
                        "Update download failed: The update signature does not specify the "
                        "version it was signed for, which `requireSignedVersion` requires. "
                        "Re-sign and re-publish this release, or disable `requireSignedVersion`.",
                        true},
        FailedCheckCase{"AnotherVersion", "installer-0.7.36", nlohmann::json::object(), "",
                        "Update download failed: The update was signed for version 0.7.36 but "
                        "the update endpoint announced version 0.7.35. The endpoint response may "
                        "have been tampered with to force installing a different release.",
                        true}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(UpdateCheckTest, ASignatureOfAnotherKeyFailsTheDownload) {
  serve_release(installer_, "installer-other-key");
  const core::AppUpdateStatus status = check(false, true);
  ASSERT_TRUE(status.error);
  // Only the start is compared, since the message goes on after this point. That is why this case
  // stands apart from the table of exact texts.
  EXPECT_TRUE(
      status.error->starts_with("Update download failed: The update was signed with the "
                                "key "))
      << *status.error;
  EXPECT_EQ(status.version, "0.7.35");
}

TEST_F(UpdateCheckTest, ACheckThatFindsBusyTakenAnswersTheCurrentStatusAndPublishesNothing) {
  core::AppUpdateStatus downloading =
      core::new_update_status(core::UpdatePhase::downloading, false);
  downloading.downloaded = 5;
  publish_update_status(state_, update_, downloading);
  // Marks the state as busy by hand, with no check running. The check must leave the 2 untouched:
  // it may not release a mark it did not take.
  update_.busy.store(2);
  serve_installer();
  EXPECT_EQ(check(true, false), downloading);
  // The one status is the one published above. Together with the request count of zero this shows
  // that the check returned before doing anything.
  EXPECT_EQ(statuses().size(), 1u);
  EXPECT_EQ(server_.request_count(), 0u);
  EXPECT_EQ(update_.busy.load(), 2);
}

TEST_F(UpdateCheckTest, AManualCheckDuringABackgroundDownloadAnswersItsDownloadingStatus) {
  serve_installer();
  // Holding the installer's path keeps the background check in the middle of its download for as
  // long as the test needs.
  server_.hold_path(std::string(kInstallerPath));
  // Started with a future rather than run(), which would wait for the end and leave no moment for
  // the second check.
  auto background = boost::asio::co_spawn(
      runtime_.executor(), check_and_prefetch_update(state_, update_, false, true, options()),
      boost::asio::use_future);
  // Once the server has seen the installer request, the background check is certainly past its
  // manifest and inside the download. Only then is the number of published statuses worth
  // remembering.
  ASSERT_TRUE(testing::eventually([&] { return downloads() == 1; }));
  const std::size_t published = statuses().size();
  const core::AppUpdateStatus manual = check(true, false);
  EXPECT_EQ(manual.status, core::UpdatePhase::downloading);
  // The answer is the background check's own status, so its manual flag is false although a manual
  // check asked.
  EXPECT_FALSE(manual.manual);
  EXPECT_EQ(statuses().size(), published);
  // Has to come before the future is read, because get() waits for the download that the server is
  // holding back.
  server_.release_path(std::string(kInstallerPath));
  EXPECT_EQ(background.get().status, core::UpdatePhase::ready);
}

TEST_F(UpdateCheckTest, APoisonedStateStillPublishesEveryStatus) {
  serve_installer();
  // With the record unusable, the check still has to answer and publish from what it found itself.
  // Only reading the status back suffers: it gives a bare error status with no text and no
  // release.
  update_.record.poison_for_testing();
  const core::AppUpdateStatus answer = check(true, false);
  EXPECT_EQ(answer.status, core::UpdatePhase::available);
  EXPECT_EQ(status_words(), (std::vector<std::string>{"checking", "available"}));
  EXPECT_EQ(current_update_status(update_),
            core::new_update_status(core::UpdatePhase::error, false));
  EXPECT_EQ(core::app_update_status_json(current_update_status(update_)).dump(),
            status_text("error", false));
}

// Progress over the wire: the announced length as the server sends it.
struct ProgressCase {
  const char* name;
  UpdateServerAnswer answer;
  bool content_length;  // later progress statuses carry contentLength
  // The exact length that each later status must show. With nullopt the value is not compared,
  // only whether the field is there.
  std::optional<std::uint64_t> announced;
  bool percent;  // later progress statuses carry percent
};

// Test names in gtest's output.
void PrintTo(const ProgressCase& test, std::ostream* out) { *out << test.name; }

class DownloadProgressOverHttpsTest : public UpdateCheckTest,
                                      public ::testing::WithParamInterface<ProgressCase> {};

TEST_P(DownloadProgressOverHttpsTest, LaterStatusesFollowTheAnnouncedLength) {
  const std::string payload = testing::update_fixture("payload.bin");
  serve_release(payload, "payload-0.7.35", GetParam().answer);
  EXPECT_EQ(check(false, true).status, core::UpdatePhase::ready);
  const auto published = statuses();
  // Four is checking, available, the first downloading status and ready. Progress statuses can be
  // skipped by the time rule, so the loop below may find few or none.
  ASSERT_GE(published.size(), 4u);
  EXPECT_EQ(published[2]["downloaded"], 0);
  EXPECT_EQ(published[2]["percent"], 0);
  EXPECT_FALSE(published[2].contains("contentLength"));
  std::uint64_t last_downloaded = 0;
  for (std::size_t i = 3; i + 1 < published.size(); ++i) {
    const ordered_json& status = published[i];
    EXPECT_EQ(status.contains("contentLength"), GetParam().content_length) << status;
    if (GetParam().announced) {
      EXPECT_EQ(status["contentLength"], *GetParam().announced);
    }
    EXPECT_EQ(status.contains("percent"), GetParam().percent) << status;
    // Strictly greater: a progress status that brings no new bytes must not be published.
    EXPECT_GT(status["downloaded"].get<std::uint64_t>(), last_downloaded);
    last_downloaded = status["downloaded"].get<std::uint64_t>();
  }
  // The last chunk completes the percentage; without one the 200 ms rule may skip it.
  if (GetParam().percent) {
    EXPECT_EQ(last_downloaded, payload.size());
  }
}

// An announced length of zero is still reported as contentLength, but it gives no percentage, as
// there is nothing to divide by. With no length at all both fields stay away. In the exact case
// 1048576 is the size of the payload.
INSTANTIATE_TEST_SUITE_P(
    Lengths, DownloadProgressOverHttpsTest,
    ::testing::Values(
        ProgressCase{"WithoutContentLength", {.send_length = false}, false, std::nullopt, false},
        ProgressCase{"AnnouncedZero", {.announce = 0}, true, 0, false},
        ProgressCase{"Exact", {}, true, 1048576, true}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(UpdateCheckTest, MoreBytesThanAnnouncedStayAt100) {
  const std::string payload = testing::update_fixture("payload.bin");
  // Announces 524288 bytes and sends 1048576. The percentage reaches 100 at the halfway point and
  // must neither rise above it nor fall back while the second half arrives.
  serve_release(payload, "payload-0.7.35", {.announce = payload.size() / 2});
  EXPECT_EQ(check(false, true).status, core::UpdatePhase::ready);
  bool reached = false;
  for (const auto& status : statuses()) {
    // Skips the ready status, whose 100 would otherwise satisfy the test without any progress
    // having reached it, and the statuses that have no percentage.
    if (status["status"] != "downloading" || !status.contains("percent")) continue;
    reached = reached || status["percent"] == 100;
    if (reached) {
      EXPECT_EQ(status["percent"], 100) << status;
    }
  }
  EXPECT_TRUE(reached);
}

TEST_F(UpdateCheckTest, ADownloadOverTheCapFails) {
  const std::string payload = testing::update_fixture("payload.bin");
  serve_release(payload, "payload-0.7.35");
  UpdateOptions with = options();
  // One byte below the payload's size, the tightest limit that must still refuse it: 1048576
  // announced against 1048575 allowed.
  with.limits.max_installer_bytes = payload.size() - 1;
  const core::AppUpdateStatus status =
      run(check_and_prefetch_update(state_, update_, false, true, with));
  EXPECT_EQ(status.error,
            "Update download failed: The update installer is announced with 1048576 bytes, more "
            "than the limit of 1048575 bytes");
  EXPECT_FALSE(std::filesystem::exists(cache_file()));
}

struct IntervalCase {
  std::optional<std::string_view> value;
  std::int64_t seconds;
};

class BackgroundCheckIntervalTest : public ::testing::TestWithParam<IntervalCase> {};

// Any value that does not qualify gives the default passed in, here 21600 seconds; it is not
// clamped to 60.
TEST_P(BackgroundCheckIntervalTest, IsAnUnsignedDecimalOfAtLeast60) {
  EXPECT_EQ(background_check_interval(GetParam().value, std::chrono::seconds(21600)).count(),
            GetParam().seconds);
}

// 59 is just too small and 60 just enough. A single leading plus is accepted, two are not, and
// neither are spaces, exponents or hexadecimal. 18446744073709551616 is 2 to the power of 64, one
// more than an unsigned 64-bit number can hold, so it has to count as invalid instead of wrapping
// to 0. nullopt stands for a value that is absent.
INSTANTIATE_TEST_SUITE_P(Values, BackgroundCheckIntervalTest,
                         ::testing::Values(IntervalCase{"59", 21600}, IntervalCase{"60", 60},
                                           IntervalCase{"+120", 120}, IntervalCase{" 60", 21600},
                                           IntervalCase{"60 ", 21600}, IntervalCase{"-1", 21600},
                                           IntervalCase{"1e3", 21600}, IntervalCase{"", 21600},
                                           IntervalCase{"++60", 21600}, IntervalCase{"0x60", 21600},
                                           IntervalCase{"18446744073709551616", 21600},
                                           IntervalCase{std::nullopt, 21600},
                                           IntervalCase{"86400", 86400}));

}  // namespace
}  // namespace vellumo::update
