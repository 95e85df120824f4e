// The self-update facility against the HTTPS update server double: the manifest check, the
// download with its limits, and the verification of what was downloaded.
#include "update/update_client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "update/update_status.h"
#include "unit/update/update_fixture.h"

namespace vellumo::update {
namespace {

using testing::UpdateServerAnswer;

// The helpers follow the order of an update: create a client, check the manifest, turn what was
// found into the remembered release, and download it. They return results instead of asserting
// success, so the same helpers serve the tests that expect a failure.
class UpdateClientTest : public UpdateFixture {
 protected:
  // Uses EXPECT because gtest's fatal ASSERT macros return without a value and so cannot be used
  // in a function that returns one.
  UpdateClient client(UpdaterSettings settings, UpdateLimits limits = {}) {
    auto created = UpdateClient::create(std::move(settings), limits);
    EXPECT_TRUE(created) << created.error();
    return std::move(*created);
  }
  UpdateClient client() { return client(options().settings); }

  // Plays an installation of version 0.7.34, so 0.7.35 in a manifest is newer. The outer Result
  // tells whether the check worked, the inner optional whether there is a newer release.
  Result<std::optional<ManifestRelease>> check(const UpdateClient& with) {
    return run(with.check(*http_, "0.7.34", std::chrono::seconds(20)));
  }

  // The release of the served manifest, as a check remembers it.
  core::AppUpdateRelease found_release() {
    // A failed check and a check without a release both record a test failure and then fall back
    // to an empty release. The caller goes on, but the test is already marked as failed.
    auto found = check(client());
    EXPECT_TRUE(found && *found) << (found ? "no release" : found.error());
    return release_info_from_update(found && *found ? **found : ManifestRelease{});
  }

  // The outcome of a download and what its progress callback saw. Each call adds one entry to both
  // lists, so equal indexes belong to the same chunk.
  struct Downloaded {
    Result<std::string> installer;
    std::vector<std::uint64_t> chunks;
    std::vector<std::optional<std::uint64_t>> announced;
  };

  Downloaded download(const UpdateClient& with, const core::AppUpdateRelease& release,
                      std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    // The placeholder error makes sure that a download that never ran cannot look like a success.
    Downloaded result{.installer = fail("not run"), .chunks = {}, .announced = {}};
    // The callback writes into the local `result` by reference. That works because run() returns
    // only when the download has ended, while `result` still exists.
    result.installer = run(with.download(
        *http_, runtime_.blocking_executor(), release,
        [&](std::uint64_t length, std::optional<std::uint64_t> announced) {
          result.chunks.push_back(length);
          result.announced.push_back(announced);
        },
        timeout));
    return result;
  }
};

TEST_F(UpdateClientTest, ANewerReleaseIsFoundWithWhatItsInstallNeeds) {
  serve_installer();
  const auto found = check(client());
  ASSERT_TRUE(found) << found.error();
  ASSERT_TRUE(*found);
  EXPECT_EQ((*found)->version, "0.7.35");
  EXPECT_EQ((*found)->notes, "Fixes");
  EXPECT_EQ((*found)->url, server_.url(std::string(kInstallerPath)));
  EXPECT_EQ((*found)->signature, testing::update_fixture("installer-0.7.35.sig.b64"));
  EXPECT_EQ(release_info_from_update(**found).pub_date, "2026-12-01T00:00:00Z");
  // One request for the manifest and one request in total: a check does not touch the installer.
  EXPECT_EQ(server_.requests_to(testing::FakeUpdateServer::kManifestPath), 1u);
  EXPECT_EQ(server_.request_count(), 1u);
}

TEST_F(UpdateClientTest, TheSameOrAnOlderVersionIsNoNewerRelease) {
  // Build metadata does not count in the order of semantic versions, so "0.7.34+build.9" equals
  // 0.7.34. A pre-release such as "0.7.34-rc.1" comes before its release and is therefore older.
  for (const char* version : {"0.7.34", "0.7.34+build.9", "0.7.33", "0.7.34-rc.1"}) {
    server_.set_manifest(manifest(version, kInstallerPath, "installer-0.7.35"));
    const auto found = check(client());
    ASSERT_TRUE(found) << version << ": " << found.error();
    EXPECT_FALSE(*found) << version;
  }
}

TEST_F(UpdateClientTest, APubDateThatIsNoStringIsLeftOut) {
  // A number, an object and null are all treated like a missing date. If one of them made the
  // manifest invalid, found_release() would record a failure.
  for (const nlohmann::json& pub_date :
       {nlohmann::json(1764547200), nlohmann::json::object(), nlohmann::json(nullptr)}) {
    server_.set_manifest(
        manifest("0.7.35", kInstallerPath, "installer-0.7.35", {{"pub_date", pub_date}}));
    EXPECT_EQ(found_release().pub_date, std::nullopt) << pub_date;
  }
  // A null text for the notes is likewise left out and does not fail the check.
  server_.set_manifest(
      manifest("0.7.35", kInstallerPath, "installer-0.7.35", {{"notes", nullptr}}));
  EXPECT_EQ(found_release().notes, std::nullopt);
}

TEST_F(UpdateClientTest, AnEndpointThatIsNotHttpsIsRefused) {
  UpdaterSettings settings = options().settings;
  // Besides other schemes, this covers an address without a host and an empty one, which get the
  // same message. The refusal comes from create(), before any request.
  for (const char* endpoint : {"http://127.0.0.1/velm/stable/windows-x64/latest.json",
                               "ftp://example.org/latest.json", "https://", ""}) {
    settings.endpoint = endpoint;
    const auto created = UpdateClient::create(settings);
    ASSERT_FALSE(created) << endpoint;
    EXPECT_EQ(created.error(),
              "The configured updater endpoint must use a secure protocol like `https`.");
  }
}

TEST_F(UpdateClientTest, AMalformedKeyIsRefused) {
  UpdaterSettings settings = options().settings;
  // Uses the text of a signature where the key belongs, so the setting is not empty but has the
  // wrong content.
  settings.pubkey = testing::update_fixture("installer-0.7.35.sig.b64");
  const auto created = UpdateClient::create(settings);
  ASSERT_FALSE(created);
  EXPECT_TRUE(created.error().starts_with("The updater public key is not a minisign public key: "))
      << created.error();
}

TEST_F(UpdateClientTest, ADownloadUrlThatIsNotHttpsIsRefused) {
  for (const char* url : {"http://127.0.0.1/Vellumo.exe", "file:///tmp/Vellumo.exe"}) {
    // The manifest itself comes over HTTPS and is otherwise valid. Its download URL is checked
    // separately, and already during the check, so no release with such a URL is ever handed on.
    server_.set_manifest(manifest("0.7.35", kInstallerPath, "installer-0.7.35", {{"url", url}}));
    const auto found = check(client());
    ASSERT_FALSE(found) << url;
    EXPECT_EQ(found.error(), "The update's download URL must use a secure protocol like `https`.");
  }
}

// An answer of the server in place of the manifest, and how the resulting error has to begin. Only
// the start is compared, as some messages go on with details of the parser.
struct ManifestFailure {
  const char* name;
  UpdateServerAnswer answer;
  const char* error_start;
};

// Test names in gtest's output.
void PrintTo(const ManifestFailure& test, std::ostream* out) { *out << test.name; }

class ManifestFailureTest : public UpdateClientTest,
                            public ::testing::WithParamInterface<ManifestFailure> {};

TEST_P(ManifestFailureTest, FailsWithItsCause) {
  UpdateServerAnswer answer = GetParam().answer;
  // Every case is served as JSON, so the content type cannot be the reason for a failure.
  answer.content_type = "application/json";
  server_.set_answer(testing::FakeUpdateServer::kManifestPath, answer);
  const auto found = check(client());
  ASSERT_FALSE(found);
  EXPECT_TRUE(found.error().starts_with(GetParam().error_start)) << found.error();
}

// The large body is 2 << 20 = 2097152 spaces, twice the limit of 1048576 bytes. It is not valid
// JSON either, so the expected text shows that the size is checked first. A version that cannot be
// parsed gets its own message, without the "not valid" start of the other manifest errors.
INSTANTIATE_TEST_SUITE_P(
    Manifests, ManifestFailureTest,
    ::testing::Values(
        ManifestFailure{"ServerError",
                        {.status = 500, .body = "{}"},
                        "The update server answered with status 500 Internal Server Error"},
        ManifestFailure{"NotJson", {.body = "<html>"}, "The update manifest is not valid: "},
        ManifestFailure{"NoVersion",
                        {.body = R"({"url":"https://a/b.exe","signature":"x"})"},
                        "The update manifest is not valid: missing field \"version\""},
        ManifestFailure{"NotAnObject",
                        {.body = R"(["0.7.35"])"},
                        "The update manifest is not valid: expected a JSON object"},
        ManifestFailure{"BadVersion",
                        {.body = R"({"version":"latest","url":"https://a/b.exe","signature":"x"})"},
                        "Invalid semantic version: latest"},
        ManifestFailure{"TooLarge",
                        {.body = std::string(2 << 20, ' ')},
                        "The update manifest is larger than 1048576 bytes"}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(UpdateClientTest, ARedirectIsFollowedOnlyToHttps) {
  serve_installer();
  const std::string manifest_path = testing::FakeUpdateServer::kManifestPath;
  UpdaterSettings settings = options().settings;
  // The client starts at a path that only redirects, so a release can be found only by following
  // the redirect.
  settings.endpoint = server_.url("/moved");
  server_.set_answer("/moved", {.status = 302, .location = server_.manifest_url()});
  const auto followed = check(client(settings));
  ASSERT_TRUE(followed) << followed.error();
  EXPECT_TRUE(*followed);

  std::string plain = server_.manifest_url();
  // Changes "https" to "http" and keeps the host, port and path, so the scheme is the only
  // difference from the redirect that was followed.
  plain.replace(0, 5, "http");
  server_.set_answer("/moved", {.status = 302, .location = plain});
  // Taken after the first check, which has already fetched the manifest once. An unchanged count
  // then shows that the second check did not get that far.
  const std::size_t before = server_.requests_to(manifest_path);
  const auto refused = check(client(settings));
  ASSERT_FALSE(refused);
  EXPECT_EQ(server_.requests_to(manifest_path), before);
}

TEST_F(UpdateClientTest, ADownloadAnswersTheVerifiedBytesChunkByChunk) {
  serve_installer();
  const auto release = found_release();
  const Downloaded downloaded = download(client(), release);
  ASSERT_TRUE(downloaded.installer) << downloaded.installer.error();
  EXPECT_EQ(*downloaded.installer, installer_);
  // How the bytes are split into chunks is up to the transport, so only the sum is compared. The
  // announced length, in contrast, is the full size in every call.
  std::uint64_t total = 0;
  for (const std::uint64_t chunk : downloaded.chunks) total += chunk;
  EXPECT_EQ(total, installer_.size());
  for (const auto& announced : downloaded.announced) EXPECT_EQ(announced, installer_.size());
  EXPECT_EQ(server_.requests_to(std::string(kInstallerPath)), 1u);
}

// A signature to serve with the installer, and the error it must lead to. Expected errors are
// compared by their start, so a case may give only the fixed part of its message.
struct SignatureCase {
  const char* name;
  const char* signature;
  bool flip_a_byte;
  std::string error;  // empty: verified
};

// Test names in gtest's output.
void PrintTo(const SignatureCase& test, std::ostream* out) { *out << test.name; }

class DownloadSignatureTest : public UpdateClientTest,
                              public ::testing::WithParamInterface<SignatureCase> {};

TEST_P(DownloadSignatureTest, TheDownloadIsVerifiedAgainstTheReleaseKeyAndVersion) {
  std::string installer = installer_;
  // Flips one bit in the middle after signing, and the length stays the same. Nothing but the
  // signature can reveal the change.
  if (GetParam().flip_a_byte) installer[installer.size() / 2] ^= 0x20;
  serve_release(installer, GetParam().signature);
  const Downloaded downloaded = download(client(), found_release());
  // An empty expected error means success, and the test ends here. It must not reach the
  // comparison below, since every text starts with an empty one.
  if (GetParam().error.empty()) {
    EXPECT_TRUE(downloaded.installer) << downloaded.installer.error();
    return;
  }
  ASSERT_FALSE(downloaded.installer);
  EXPECT_TRUE(downloaded.installer.error().starts_with(GetParam().error))
      << downloaded.installer.error();
}

INSTANTIATE_TEST_SUITE_P(
    Signatures, DownloadSignatureTest,
    ::testing::Values(
        SignatureCase{"Prehashed", "installer-0.7.35", false, ""},
        SignatureCase{"Legacy", "installer-legacy", false, ""},
        SignatureCase{"BadSignature", "installer-0.7.35", true,
                      "The update installer does not match its signature"},
        SignatureCase{"NoVersion", "installer-unversioned", false,
                      "The update signature does not specify the version it was signed for, "
                      "which `requireSignedVersion` requires. Re-sign and re-publish this "
                      "release, or disable `requireSignedVersion`."},
        SignatureCase{"AnotherVersion", "installer-0.7.36", false,
                      "The update was signed for version 0.7.36 but the update endpoint "
                      "announced version 0.7.35. The endpoint response may have been tampered "
                      "with to force installing a different release."},
        SignatureCase{"AnotherKey", "installer-other-key", false,
                      "The update was signed with the key "}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(UpdateClientTest, ADownloadBeyondTheLimitFails) {
  const std::string payload = testing::update_fixture("payload.bin");
  // One byte less than the payload, so 1048576 bytes meet a limit of 1048575.
  const UpdateLimits limits{.max_installer_bytes = payload.size() - 1};
  serve_release(payload, "payload-0.7.35");
  const auto release = found_release();
  const Downloaded announced = download(client(options().settings, limits), release);
  ASSERT_FALSE(announced.installer);
  EXPECT_EQ(announced.installer.error(),
            "The update installer is announced with 1048576 bytes, more than the limit of "
            "1048575 bytes");
  // No chunk was reported: the announced length alone is enough to refuse, before the body is
  // read.
  EXPECT_TRUE(announced.chunks.empty());

  // Without an announced length the limit can only be applied to the bytes as they arrive, hence
  // the different message. The release found before is used again, since only the way of sending
  // has changed.
  serve_release(payload, "payload-0.7.35", {.send_length = false});
  const Downloaded received = download(client(options().settings, limits), release);
  ASSERT_FALSE(received.installer);
  EXPECT_EQ(received.installer.error(),
            "The update installer is larger than the limit of 1048575 bytes");
}

TEST_F(UpdateClientTest, ADownloadThatFailsOnTheServerNamesItsStatus) {
  serve_installer();
  const auto release = found_release();
  // Set only after the release was found, so the check succeeds and the download meets the 404, as
  // when a file is withdrawn in between.
  server_.set_answer(std::string(kInstallerPath), {.status = 404, .body = "gone"});
  const Downloaded downloaded = download(client(), release);
  ASSERT_FALSE(downloaded.installer);
  EXPECT_EQ(downloaded.installer.error(), "Download request failed with status: 404 Not Found");
}

TEST_F(UpdateClientTest, AStalledDownloadEndsWithItsTimeOut) {
  // The server stops after 1000 bytes, so the download has begun and then makes no progress. The
  // 500 ms limit has to end it, and it must cover reading the body, not just connecting.
  serve_release(installer_, "installer-0.7.35", {.stall_after = 1000});
  const Downloaded downloaded = download(client(), found_release(), std::chrono::milliseconds(500));
  ASSERT_FALSE(downloaded.installer);
  EXPECT_EQ(downloaded.installer.error(), kRequestTimedOut);
}

TEST_F(UpdateClientTest, VerifyChecksBytesAgainstTheRememberedRelease) {
  serve_installer();
  const UpdateClient checker = client();
  const auto release = found_release();
  EXPECT_TRUE(checker.verify(release, installer_));
  core::AppUpdateRelease other_version = release;
  // The bytes and the signature still match; only the remembered version differs. Verification has
  // to fail all the same, with both versions compared.
  other_version.version = "0.7.36";
  const auto verified = checker.verify(other_version, installer_);
  ASSERT_FALSE(verified);
  EXPECT_TRUE(verified.error().starts_with("The update was signed for version 0.7.35 but"));
}

// Fields are separated by tabs, and "version:" has to start a field: in "file:version:1.0.0" it
// does not, so there is no version. The value ends at a space, so "1.0.0 hashed" gives "1.0.0". A
// field without a value gives empty text, which is different from nullopt for no field at all.
TEST(SignedVersion, IsTheVersionFieldOfTheTrustedComment) {
  EXPECT_EQ(signed_version("version:0.7.35"), "0.7.35");
  EXPECT_EQ(signed_version("timestamp:1\tfile:a.exe\tversion:1.0.0 hashed"), "1.0.0");
  EXPECT_EQ(signed_version("timestamp:1\tfile:version:1.0.0"), std::nullopt);
  EXPECT_EQ(signed_version("  version:"), "");
  EXPECT_EQ(signed_version(""), std::nullopt);
}

}  // namespace
}  // namespace vellumo::update
