// The page's files as the generator embeds them and the shell serves them: each row is its file,
// compressed; scripts are hashed after their line ends are normalised; a request path finds its
// file or falls back to the page; HTML is served with the policy first in its head.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "base/base64.h"
#include "base/log.h"
#include "platform/process/process.h"
#include "shell/assets/brotli_stream.h"
#include "shell/assets/page_policy.h"
#include "shell/assets/page_request.h"
#include "support/file_text.h"
#include "support/temp_app_data.h"
#include "unit/shell/fixture_page.h"

namespace vellumo::shell {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using vellumo::testing::page_fixture_dir;
using vellumo::testing::read_text;

// Built on the first call and then shared by the tests. It is handed out const, so a test that
// needs a damaged row works on its own copy of the listing.
const EmbeddedUiAssetSet& fixture() {
  static const EmbeddedUiAssetSet assets = fixture_page_assets();
  return assets;
}

// The key's leading slash is cut because joining a path with an absolute one would drop the
// fixture directory: "/docs/index.html" becomes "docs/index.html" below it. An unreadable file
// gives "<missing>", so a comparison fails with readable text.
std::string fixture_file(const std::string& key) {
  return read_text(page_fixture_dir / key.substr(1)).value_or("<missing>");
}

TEST(PageAssetsTest, EveryRowDecompressesToItsFileAndTheSetHasNoOtherRow) {
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(page_fixture_dir)) {
    if (entry.is_regular_file()) {
      // Written as a key: relative to the fixture directory, with forward slashes on every
      // platform and one slash in front.
      files.push_back("/" + entry.path().lexically_relative(page_fixture_dir).generic_string());
    }
  }
  // Directory iteration has no fixed order. Only the files are sorted, not the keys, so the
  // comparison below also requires the listing to be in ascending key order.
  std::ranges::sort(files);

  std::vector<std::string> keys;
  for (const EmbeddedUiAsset& row : fixture().listing()) {
    keys.emplace_back(row.key);
    const auto bytes = fixture().lookup(row.key);
    ASSERT_TRUE(bytes) << row.key;
    EXPECT_EQ(*bytes, fixture_file(std::string(row.key))) << row.key;
  }
  EXPECT_EQ(keys, files);
  EXPECT_EQ(fixture().lookup("/missing.js"), std::nullopt);
}

// The hash source of `file` as sha256sum computes it over the file with its CR LF pairs and then
// its lone CRs turned into LF.
std::string sha256sum_hash_source(const std::filesystem::path& file) {
  // The second "sh" fills $0, which makes the file $1. The order matters: sed first drops a CR
  // that ends a line, then tr turns the CRs left over into LF, so "a\r\nb\rc" becomes "a\nb\nc".
  // With tr first, each CR LF would become two line feeds.
  auto run = platform::run_hidden_command(
      {.program = "sh",
       .args = {"-c", "sed 's/\\r$//' \"$1\" | tr '\\r' '\\n' | sha256sum", "sh", file.string()}});
  if (!run || run->status.code != 0) return "<sha256sum failed>";
  // The output begins with 64 hex digits, followed by the file name. They are turned back into 32
  // raw bytes, two digits at a time ("3f" gives the byte 0x3f), because a hash source is the
  // base64 of the digest itself and not of its hex text.
  const std::string hex = run->stdout_bytes.substr(0, 64);
  std::string digest;
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    digest.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return "'sha256-" + base64_encode(digest) + "'";
}

TEST(PageAssetsTest, EachScriptHasTheHashOfItsBytesWithLineFeedsOnly) {
  // Both kinds of line end must really be in the fixture, a CR LF pair and a lone CR; without them
  // the hashes would match even if nothing were normalised.
  const std::string crlf = fixture_file("/crlf.js");
  ASSERT_THAT(crlf, HasSubstr("\r\n"));
  ASSERT_THAT(crlf, HasSubstr(";\rwindow"));

  std::vector<std::string> expected = {sha256sum_hash_source(page_fixture_dir / "app.js"),
                                       sha256sum_hash_source(page_fixture_dir / "crlf.js")};
  // The set answers its hashes in sorted order, and the same two for a stylesheet's key as for the
  // page's.
  std::ranges::sort(expected);
  EXPECT_EQ(fixture().hash_sources("/styles.css"), expected);
  EXPECT_EQ(fixture().hash_sources("/index.html"), expected) << "no inline script is admitted";
  EXPECT_EQ(fixture().lookup("/crlf.js"), crlf) << "the served file keeps its line ends";
}

std::string served_key(const EmbeddedUiAssetSet& assets, const std::string& path) {
  const auto response = serve_page_request(assets, configured_content_security_policy(), path);
  return response ? response->key : "<none>";
}

TEST(PageAssetsTest, ARequestPathFindsItsFileOrFallsBackToThePage) {
  // The rows cover an exact key, one trailing slash dropped, a percent escape decoded (%61 is
  // "a"), ".html" appended, and a folder's index.html. Two trailing slashes, a malformed escape
  // and a path with ".." end at the page instead.
  const std::pair<std::string, std::string> cases[] = {
      {"", "/index.html"},
      {"/", "/index.html"},
      {"/settings", "/index.html"},
      {"/app.js", "/app.js"},
      {"/app.js/", "/app.js"},
      {"/%61pp.js", "/app.js"},
      {"/page", "/page.html"},
      {"/docs", "/docs/index.html"},
      {"/docs/", "/docs/index.html"},
      {"/app.js//", "/index.html"},
      {"/%zz", "/index.html"},
      {"/../index.html", "/index.html"},
  };
  for (const auto& [path, key] : cases) EXPECT_EQ(served_key(fixture(), path), key) << path;
}

TEST(PageAssetsTest, EachFallbackGoesToTheDebugLog) {
  std::vector<std::string> lines;
  // The sink refers to the local `lines`, so the previous one has to be put back before this test
  // returns.
  const LogSink before =
      set_log_sink_for_testing([&](std::string_view line) { lines.emplace_back(line); });
  {
    const vellumo::testing::ScopedEnv debug("VELLUMO_DEBUG_LOG", "1");
    served_key(fixture(), "/settings");
    // A path with a row of its own logs nothing, so the three lines expected below all come from
    // /settings: one for each further candidate, in the order tried.
    served_key(fixture(), "/app.js");
  }
  set_log_sink_for_testing(before);

  EXPECT_THAT(lines, ElementsAre("page request /settings: no row serves it, trying /settings.html",
                                 "page request /settings: no row serves it, trying "
                                 "/settings/index.html",
                                 "page request /settings: no row serves it, trying /index.html"));
}

TEST(PageAssetsTest, ARowThatDoesNotDecompressFallsBackToThePage) {
  std::vector<EmbeddedUiAsset> rows = fixture().listing();
  const auto app = std::ranges::find(rows, std::string_view("/app.js"), &EmbeddedUiAsset::key);
  ASSERT_NE(app, rows.end());
  // Half of a copied stream ends too early to decompress. The shared fixture's bytes stay
  // untouched, and the copy is declared before the set that uses it, so it outlives it.
  std::vector<std::uint8_t> corrupted(app->data.begin(), app->data.end());
  corrupted.resize(corrupted.size() / 2);
  app->data = corrupted;
  const EmbeddedUiAssetSet assets(rows, {}, {});

  EXPECT_EQ(assets.lookup("/app.js"), std::nullopt);
  // A row that fails to decompress is treated like a missing one: the request moves on to the next
  // candidate instead of failing.
  EXPECT_EQ(served_key(assets, "/app.js"), "/index.html");
}

TEST(PageAssetsTest, AStreamWithBytesAfterItsEndDoesNotDecompress) {
  const auto row = fixture().listing().front();
  std::vector<std::uint8_t> longer(row.data.begin(), row.data.end());
  // The unchanged copy must decompress first, which pins the later failure on the single byte
  // added. Empty input is also a failure, not an empty file.
  ASSERT_TRUE(decompress_brotli(longer));
  longer.push_back(0);
  EXPECT_EQ(decompress_brotli(longer), std::nullopt);
  EXPECT_EQ(decompress_brotli({}), std::nullopt);
}

TEST(PageAssetsTest, TheContentTypeComesFromTheExtension) {
  const std::pair<std::string, std::string> cases[] = {
      {"/index.html", "text/html"}, {"/app.js", "text/javascript"}, {"/styles.css", "text/css"}};
  for (const auto& [path, type] : cases) {
    const auto response = serve_page_request(fixture(), "script-src 'self'", path);
    ASSERT_TRUE(response) << path;
    EXPECT_EQ(response->content_type, type) << path;
  }
}

// The policy expected in every HTML page, /page and /docs included, although the hashes are asked
// for under /index.html.
std::string policy_with_fixture_hashes() {
  return with_script_hash_sources(configured_content_security_policy(),
                                  fixture().hash_sources("/index.html"));
}

TEST(PageAssetsTest, AnHtmlPageCarriesThePolicyFirstInItsHead) {
  const std::string meta = "<meta http-equiv=\"Content-Security-Policy\" content=\"" +
                           policy_with_fixture_hashes() + "\">";
  // The second value is the head tag as the file spells it, since the tag is matched in upper case
  // and with attributes too. Empty stands for a file without one, where the policy goes to the
  // very start.
  const std::pair<std::string, std::string> cases[] = {
      {"/index.html", "<head>"}, {"/page", "<HEAD lang=\"en\">"}, {"/docs", ""}};
  for (const auto& [path, head] : cases) {
    const auto response = serve_page_request(fixture(), configured_content_security_policy(), path);
    ASSERT_TRUE(response) << path;
    std::string source = fixture_file(response->key);
    // The insertion point is just behind the tag: for "<head>" found at offset 20, that is 26.
    const std::size_t at = head.empty() ? 0 : source.find(head) + head.size();
    source.insert(at, meta);
    EXPECT_EQ(response->body, source) << path;
  }
}

TEST(PageAssetsTest, HashesGoIntoScriptSrcOnly) {
  // Made-up hashes show the placement: they follow the existing 'self' in the order given, while
  // style-src and the other directives keep their text.
  const HashSources hashes = {"'sha256-AAAA'", "'sha256-BBBB'"};

  EXPECT_EQ(with_script_hash_sources(configured_content_security_policy(), hashes),
            "default-src 'self'; script-src 'self' 'sha256-AAAA' 'sha256-BBBB'; "
            "style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; font-src 'self'; "
            "connect-src 'self' http://127.0.0.1:11435 ws://127.0.0.1:11435; "
            "object-src 'none'; base-uri 'none'; frame-ancestors 'none'");
}

}  // namespace
}  // namespace vellumo::shell
