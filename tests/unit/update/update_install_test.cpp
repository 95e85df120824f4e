// The install against the HTTPS update server double: its refusals, the download it may need,
// the engine stops, and the stand-in installer started with the passive switches.
#include "update/update_install.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <atomic>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/process/process.h"
#include "support/eventually.h"
#include "support/file_text.h"
#include "support/process_exists.h"
#include "unit/update/update_fixture.h"
#include "update/update_cache.h"
#include "update/update_check.h"
#include "update/update_status.h"

namespace vellumo::update {
namespace {

// Compared as a whole with the answer, so a change to the product's wording has to be made here
// too.
constexpr char kBusy[] =
    "An update is already being checked, downloaded or installed. Wait for it to finish.";
// Expected both for a request in flight and for a model being loaded.
constexpr char kNotIdle[] =
    "Vellumo is still handling inference or loading a model. Wait until it is idle, then install "
    "the update.";

// Calls install_update directly with options for each test, where the command tests go through the
// environment. Three traces show what an install did: the published statuses, the installer's
// record file and the exit count.
class UpdateInstallTest : public UpdateFixture {
 protected:
  void SetUp() override {
    UpdateFixture::SetUp();
    record_ = std::make_unique<testing::ScopedEnv>("FAKE_INSTALLER_RECORD",
                                                   record_file().string().c_str());
    // Answers true without ending the process, so a test can go on after an install and check that
    // the exit was asked for once, or not at all.
    ASSERT_TRUE(update_.exit_application.set([this] {
      ++exits_;
      return true;
    }));
  }

  std::filesystem::path record_file() const { return root() / "installer-runs.jsonl"; }

  // Blocks the test until the install is finished; a test that must act during the install starts
  // the coroutine itself.
  Result<core::AppUpdateStatus> install(const UpdateOptions& with) {
    return run(install_update(state_, update_, with));
  }
  Result<core::AppUpdateStatus> install() { return install(options()); }

  // Remembers the served release through a background check, which caches its installer.
  void remember_cached_release() {
    // Leaves requests and statuses behind, so tests that count either take their starting numbers
    // after this call.
    serve_installer();
    ASSERT_EQ(run(check_and_prefetch_update(state_, update_, false, true, options())).status,
              core::UpdatePhase::ready);
  }

  // The stand-in installer's one run: its program and arguments; none when it did not run.
  std::optional<nlohmann::json> installer_run() const {
    auto runs = testing::installer_runs(record_file());
    if (runs.empty()) return std::nullopt;
    return std::move(runs[0]);
  }

  // A sleeping child in `slot`, as a started engine leaves it; answers its process id.
  std::uint32_t hold_child(Guarded<std::optional<core::ChildProcessSlot>>& slot) {
    // The child sleeps so that it is still alive when the install begins; if it is gone
    // afterwards, the install stopped it.
    auto child =
        platform::spawn_process({.program = VELLUMO_TEST_CHILD, .args = {"sleep", "60000"}});
    EXPECT_TRUE(child) << child.error();
    // Read before the child is moved into the slot, which owns it from then on; the test keeps
    // only the number.
    const std::uint32_t pid = (*child)->pid();
    EXPECT_TRUE(slot.set(core::ChildProcessSlot{std::move(*child)}));
    return pid;
  }

  std::unique_ptr<testing::ScopedEnv> record_;
  // Atomic because the hook may be called on a run time thread while the test reads the count on
  // its own.
  std::atomic<int> exits_{0};
};

TEST_F(UpdateInstallTest, ACachedInstallerIsStartedWithoutAnyServerRequest) {
  remember_cached_release();
  // Both counts are taken after the prefetch, so the checks below see only what the install adds:
  // no request and exactly one status.
  const std::size_t requests = server_.request_count();
  const std::size_t published = statuses().size();
  ::testing::internal::CaptureStderr();
  const auto answer = install();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");  // nothing to stop, nothing printed
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(server_.request_count(), requests);
  ASSERT_EQ(statuses().size(), published + 1);
  // Unlike the ready status, the installing one has no contentLength or percent; the object closes
  // right after downloaded.
  const std::string installing =
      R"({"status":"installing","currentVersion":"0.7.34","manual":false,"version":"0.7.35",)"
      R"("notes":"Fixes","pubDate":"2026-12-01T00:00:00Z","downloaded":)" +
      std::to_string(installer_.size()) + "}";
  EXPECT_EQ(statuses().back().dump(), installing);
  EXPECT_EQ(answer->status, core::UpdatePhase::installing);
  EXPECT_EQ(exits_.load(), 1);
  EXPECT_EQ(update_.busy.load(), 0);

  const auto started = installer_run();
  ASSERT_TRUE(started) << "the installer did not run";
  EXPECT_EQ((*started)["args"], nlohmann::json::array({"/P", "/UPDATE"}));
  // The cached file is not started in place. The program lies in the install folder under a name
  // that begins with the version and ends in .exe, and holds the same bytes as the served
  // installer.
  const std::filesystem::path program((*started)["program"].get<std::string>());
  EXPECT_EQ(program.parent_path(), local_app_data() / "Vellumo" / "updates" / "install");
  EXPECT_TRUE(program.filename().string().starts_with("Vellumo-0.7.35-")) << program;
  EXPECT_EQ(program.extension(), ".exe");
  EXPECT_EQ(testing::read_text(program), installer_);
}

TEST_F(UpdateInstallTest, TheEnginesItStartedAreStoppedAndReapedFirst) {
  // With the installer already cached, the install goes straight to stopping the engines and
  // starting it.
  remember_cached_release();
  const std::uint32_t engine = hold_child(state_.llama_child);
  const std::uint32_t runner = hold_child(state_.runtime_child);
  const std::uint32_t fenn4 = hold_child(state_.fenn4_child);
  // Read after the children are in their slots and before the install, so the differences below
  // come from the install alone.
  const std::uint64_t generation = state_.runtime_change_counter.load();
  const std::uint64_t epoch = state_.load_epoch.load();
  ASSERT_TRUE(install());
  // Raised by the install's engine stop, and again by the runner's own stop within it.
  EXPECT_EQ(state_.runtime_change_counter.load(), generation + 2);
  EXPECT_EQ(state_.load_epoch.load(), epoch + 1);
  // Checked without polling: the processes must be gone by the time the install answers, not some
  // time later.
  for (const std::uint32_t pid : {engine, runner, fenn4}) {
    EXPECT_FALSE(testing::process_exists(pid)) << pid;
  }
  // The slots must be emptied as well, so that no ended process is still taken for a running
  // engine.
  for (auto* slot : {&state_.llama_child, &state_.runtime_child, &state_.fenn4_child}) {
    EXPECT_EQ(slot->with([](const auto& held) { return held.has_value(); }), false);
  }
}

// Nothing is cached here, so the install makes its own check first. That check publishes no
// status: the first word is downloading, not checking.
TEST_F(UpdateInstallTest, WithNothingRememberedItChecksDownloadsAndStarts) {
  serve_installer();
  const auto answer = install();
  ASSERT_TRUE(answer) << answer.error();
  const std::vector<std::string> words = status_words();
  // The number of progress statuses varies, so only a lower bound and the two ends are checked.
  ASSERT_GE(words.size(), 3u);
  EXPECT_EQ(words.front(), "downloading");
  EXPECT_EQ(words.back(), "installing");
  for (const auto& status : statuses()) EXPECT_EQ(status["manual"], false);
  EXPECT_EQ(server_.requests_to(std::string(kInstallerPath)), 1u);
  EXPECT_TRUE(installer_run());
}

// Declared ahead because the two types need each other: RefusalCase names the fixture in its
// function pointer, and the fixture takes RefusalCase as its parameter type.
class InstallRefusalTest;

// One reason for refusing an install. The arrange member is a plain function pointer, so its
// lambdas cannot capture and reach everything through the two arguments.
struct RefusalCase {
  const char* name;
  void (*arrange)(InstallRefusalTest&, UpdateOptions&);
  std::string error;
};

// Test names in gtest's output.
void PrintTo(const RefusalCase& test, std::ostream* out) { *out << test.name; }

// The fixture's members are protected and the arranging lambdas are not members, so these public
// accessors hand them out.
class InstallRefusalTest : public UpdateInstallTest,
                           public ::testing::WithParamInterface<RefusalCase> {
 public:
  core::RuntimeState& state() { return state_; }
  core::AppUpdateState& update() { return update_; }
  testing::FakeUpdateServer& server() { return server_; }
  // The signature is the one for 0.7.35 whatever the version. That does no harm for a release that
  // is not newer, as its installer is never fetched.
  std::string manifest_of(const char* version) const {
    return manifest(version, kInstallerPath, "installer-0.7.35");
  }
};

// Each case starts from a release that could be installed, then spoils one thing. The refusal must
// come before any download, status or exit.
TEST_P(InstallRefusalTest, PublishesNothing) {
  serve_installer();
  UpdateOptions with = options();
  GetParam().arrange(*this, with);
  // Read after arranging, because the Busy case sets it to 1. A refused install must leave that 1
  // alone, since it belongs to other work; in the other cases it must end at 0 as before.
  const std::uint8_t busy = update_.busy.load();
  const auto answer = install(with);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), GetParam().error);
  EXPECT_TRUE(statuses().empty());
  EXPECT_EQ(update_.busy.load(), busy);
  EXPECT_EQ(server_.requests_to(std::string(kInstallerPath)), 0u);
  EXPECT_EQ(exits_.load(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, InstallRefusalTest,
    ::testing::Values(
        RefusalCase{"Busy",
                    [](InstallRefusalTest& fixture, UpdateOptions&) { fixture.update().busy = 1; },
                    kBusy},
        RefusalCase{"RequestInFlight",
                    [](InstallRefusalTest& fixture, UpdateOptions&) {
                      fixture.state().active_requests = 1;
                    },
                    kNotIdle},
        RefusalCase{
            "ModelLoading",
            [](InstallRefusalTest& fixture, UpdateOptions&) { fixture.state().load_busy = 1; },
            kNotIdle},
        RefusalCase{"StateUnavailable",
                    [](InstallRefusalTest& fixture, UpdateOptions&) {
                      // Makes the record unusable, so the install fails when it looks for a
                      // remembered release.
                      fixture.update().record.poison_for_testing();
                    },
                    "Update state is unavailable."},
        RefusalCase{"UpToDate",
                    [](InstallRefusalTest& fixture, UpdateOptions&) {
                      // The same version as the running one, with nothing remembered from before,
                      // so the install's own check finds nothing newer.
                      fixture.server().set_manifest(fixture.manifest_of("0.7.34"));
                    },
                    "Vellumo is already up to date."},
        RefusalCase{"UpdateClient",
                    [](InstallRefusalTest&, UpdateOptions& with) {
                      with.settings.endpoint.replace(0, 5, "http");
                    },
                    "Cannot initialize the update client: The configured updater endpoint must "
                    "use a secure protocol like `https`."},
        RefusalCase{"CheckFails",
                    [](InstallRefusalTest& fixture, UpdateOptions&) {
                      fixture.server().set_manifest("{}", 503);
                    },
                    "Cannot check for updates: The update server answered with status 503 "
                    "Service Unavailable"}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(UpdateInstallTest, ARequestStartedDuringTheDownloadLeavesTheInstallerReady) {
  serve_installer();
  // Holds back the installer's answer, so the test can change the state while the download is
  // certainly unfinished.
  server_.hold_path(std::string(kInstallerPath));
  // Started without waiting, since run() would block the test until the held download ended.
  auto installing = boost::asio::co_spawn(
      runtime_.executor(), install_update(state_, update_, options()), boost::asio::use_future);
  // Once the installer is requested, the first idle check has passed. Setting active_requests
  // sooner could end in the plain not-idle refusal instead.
  ASSERT_TRUE(
      testing::eventually([&] { return server_.requests_to(std::string(kInstallerPath)) == 1; }));
  const std::uint32_t engine = hold_child(state_.llama_child);
  state_.active_requests = 1;
  // Only now may the download finish, so the idle check that follows it is sure to see the
  // request.
  server_.release_path(std::string(kInstallerPath));
  const auto answer = installing.get();
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(),
            "Inference started while the update was downloading. Wait until it is idle, then "
            "install the update again.");
  ASSERT_FALSE(statuses().empty());
  // The download is kept, so the status is ready with an error beside it, not error. Its text ends
  // in "install again", while the command's answer says "install the update again".
  const auto ready = statuses().back();
  EXPECT_EQ(ready["status"], "ready");
  EXPECT_EQ(ready["manual"], false);
  EXPECT_EQ(ready["percent"], 100);
  EXPECT_EQ(ready["downloaded"], installer_.size());
  EXPECT_EQ(ready["contentLength"], installer_.size());
  EXPECT_EQ(ready["error"],
            "Inference started while the update was downloading. Wait until it is idle, then "
            "install again.");
  EXPECT_TRUE(testing::process_exists(engine));  // nothing was stopped
  EXPECT_EQ(update_.busy.load(), 0);
  EXPECT_EQ(exits_.load(), 0);
  state_.active_requests = 0;
  // Installed later from the cache.
  ASSERT_TRUE(install());
  // Still the one download from the first attempt.
  EXPECT_EQ(server_.requests_to(std::string(kInstallerPath)), 1u);
}

TEST_F(UpdateInstallTest, AnInstallerThatCannotStartPublishesErrorAndFreesBusy) {
  // Only the name in the address is wrong: the bytes and their signature are the usual ones. The
  // download therefore succeeds and the failure comes when the installer is to be started, after
  // installing was published and the engines were stopped.
  server_.set_manifest(manifest("0.7.35", "/download/Vellumo_0.7.35_x64.zip", "installer-0.7.35"));
  server_.set_answer("/download/Vellumo_0.7.35_x64.zip", {.body = installer_});
  const std::uint32_t engine = hold_child(state_.llama_child);
  const auto answer = install();
  ASSERT_FALSE(answer);
  const std::string text =
      "Could not start the Vellumo installer: The update installer must be an .exe or .msi file";
  EXPECT_EQ(answer.error(), text);
  const auto words = status_words();
  // Guards the index below, as size() - 2 would wrap round to a huge number with fewer than two
  // words.
  ASSERT_GE(words.size(), 2u);
  EXPECT_EQ(words[words.size() - 2], "installing");
  EXPECT_EQ(statuses().back()["status"], "error");
  EXPECT_EQ(statuses().back()["error"], text);
  EXPECT_EQ(statuses().back()["version"], "0.7.35");
  EXPECT_FALSE(testing::process_exists(engine));  // the engines stay stopped
  EXPECT_EQ(update_.busy.load(), 0);
  EXPECT_EQ(exits_.load(), 0);
  EXPECT_FALSE(testing::read_text(record_file()));
}

TEST_F(UpdateInstallTest, AFailedDownloadIsPublishedAndAnswered) {
  // The manifest is still served normally; only the installer's address answers 500.
  serve_release(installer_, "installer-0.7.35", {.status = 500});
  const auto answer = install();
  ASSERT_FALSE(answer);
  const std::string text =
      "Update download failed: Download request failed with status: 500 Internal Server Error";
  EXPECT_EQ(answer.error(), text);
  // The exact list shows that one downloading status comes before the error and that no progress
  // is reported for a refused download.
  ASSERT_EQ(status_words(), (std::vector<std::string>{"downloading", "error"}));
  EXPECT_EQ(statuses().back()["error"], text);
  EXPECT_EQ(update_.busy.load(), 0);
}

TEST_F(UpdateInstallTest, TheRememberedReleaseOutlivesAnUpToDateCheck) {
  remember_cached_release();
  // The server now offers only the running version, so the check answers up to date. The install
  // still takes 0.7.35, which shows that such a check does not clear the remembered release; with
  // nothing remembered, the same manifest is refused in the UpToDate case.
  server_.set_manifest(manifest("0.7.34", kInstallerPath, "installer-0.7.35"));
  ASSERT_EQ(run(check_and_prefetch_update(state_, update_, true, false, options())).status,
            core::UpdatePhase::up_to_date);
  const auto answer = install();
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->version, "0.7.35");
}

}  // namespace
}  // namespace vellumo::update
