/*
 * Fetches the update manifest and a release's installer over HTTP and checks the installer's
 * minisign signature before its bytes are answered. A client comes from create(), which refuses a
 * bad endpoint or key, so the other methods can rely on both. check() turns the manifest into a
 * release or none, and download() takes a release, collects its chunks under a size limit and ends
 * in verify(). verify() needs no network, so it also serves bytes that come from elsewhere. The
 * methods are const and share just the settings, limits and key fixed at construction.
 */
#include "update/update_client.h"

#include <utility>

#include <fmt/format.h>

#include "base/blocking_call.h"
#include "base/plus_decimal.h"
#include "update/release_version.h"

// GCC 12 reports a false mismatched-new-delete on Asio's allocation of this file's coroutine
// frames (awaitable_frame_base's operator new and delete do match).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace vellumo::update {

namespace {

// Gives "404 Not Found" when the server sent a reason phrase and plain "404" when it sent none, so
// no trailing space ends up in the error text.
std::string status_text(const HttpResponseHead& head) {
  return head.reason.empty() ? std::to_string(head.status)
                             : fmt::format("{} {}", head.status, head.reason);
}

// The announced length: the first Content-Length read as a decimal integer; none without one
// or with a value that is no such number.
std::optional<std::uint64_t> announced_length(const HttpResponseHead& head) {
  // A value with a leading plus sign, such as "+500", is turned away before the parser sees it and
  // counts as no announcement. The download then goes on without a known total instead of failing.
  const auto value = head.header("Content-Length");
  if (!value || value->starts_with('+')) return std::nullopt;
  return parse_plus_decimal(*value);
}

}  // namespace

// Walks the comment field by field, cutting off leading blanks and then the field itself. For "a:1
// version:1.2.3" it drops "a:1", then answers "1.2.3". The first match wins, and a bare "version:"
// gives an empty version, not none. The answer is a view into the caller's text, which must
// outlive it.
std::optional<std::string_view> signed_version(std::string_view trusted_comment) {
  constexpr std::string_view kVersionField = "version:";
  while (!trusted_comment.empty()) {
    const auto start = trusted_comment.find_first_not_of(" \t");
    if (start == std::string_view::npos) break;
    trusted_comment.remove_prefix(start);
    const auto end = trusted_comment.find_first_of(" \t");
    const std::string_view field = trusted_comment.substr(0, end);
    if (field.starts_with(kVersionField)) return field.substr(kVersionField.size());
    trusted_comment.remove_prefix(field.size());
  }
  return std::nullopt;
}

Result<UpdateClient> UpdateClient::create(UpdaterSettings settings, UpdateLimits limits) {
  if (!is_https_url(settings.endpoint)) {
    return fail("The configured updater endpoint must use a secure protocol like `https`.");
  }
  auto key = parse_minisign_public_key(settings.pubkey);
  if (!key) return fail(std::move(key.error()));
  return UpdateClient(std::move(settings), limits, *key);
}

UpdateClient::UpdateClient(UpdaterSettings settings, UpdateLimits limits, MinisignPublicKey key)
    : settings_(std::move(settings)), limits_(limits), key_(key) {}

HttpRequest UpdateClient::request_for(std::string url, std::string_view accept,
                                      std::chrono::milliseconds timeout) const {
  return HttpRequest{.method = "GET",
                     .url = std::move(url),
                     .headers = {{"Accept", std::string(accept)}},
                     .body = {},
                     .timeout = timeout,
                     .follow_redirects = true,
                     .https_only = true,
                     .ca_file = settings_.ca_file,
                     .bearer_token = std::nullopt};
}

boost::asio::awaitable<Result<std::optional<ManifestRelease>>> UpdateClient::check(
    HttpClient& http, std::string current_version, std::chrono::milliseconds timeout) const {
  auto stream = co_await http.stream(request_for(settings_.endpoint, "application/json", timeout));
  if (!stream) co_return fail(std::move(stream.error()));
  auto head = co_await stream->headers();
  if (!head) co_return fail(std::move(head.error()));
  if (!is_success_status(head->status)) {
    co_return fail("The update server answered with status " + status_text(*head));
  }
  // The limit travels with the read, so an oversized manifest ends in the given text instead of
  // being collected whole and parsed.
  auto body = co_await stream->read_all(
      limits_.max_manifest_bytes,
      fmt::format("The update manifest is larger than {} bytes", limits_.max_manifest_bytes));
  if (!body) co_return fail(std::move(body.error()));
  auto release = parse_update_manifest(*body);
  if (!release) co_return fail(std::move(release.error()));
  auto newer = is_newer_version(release->version, current_version);
  if (!newer) co_return fail(std::move(newer.error()));
  co_return *newer ? std::optional(std::move(*release)) : std::nullopt;
}

boost::asio::awaitable<Result<std::string>> UpdateClient::download(
    HttpClient& http, boost::asio::any_io_executor blocking, core::AppUpdateRelease release,
    ChunkCallback on_chunk, std::chrono::milliseconds timeout) const {
  const std::uint64_t limit = limits_.max_installer_bytes;
  auto stream = co_await http.stream(
      request_for(release.update.download_url, "application/octet-stream", timeout));
  if (!stream) co_return fail(std::move(stream.error()));
  auto head = co_await stream->headers();
  if (!head) co_return fail(std::move(head.error()));
  if (!is_success_status(head->status)) {
    co_return fail("Download request failed with status: " + status_text(*head));
  }
  // The announcement serves to refuse a too large download before its body is read, and to give
  // on_chunk a total. It may be absent or wrong, so the loop below counts the received bytes for
  // itself.
  const std::optional<std::uint64_t> announced = announced_length(*head);
  if (announced && *announced > limit) {
    co_return fail(fmt::format(
        "The update installer is announced with {} bytes, more than the limit of {} bytes",
        *announced, limit));
  }
  std::string installer;
  while (true) {
    auto chunk = co_await stream->next_chunk();
    if (!chunk) co_return fail(std::move(chunk.error()));
    if (!*chunk) break;
    // installer.size() stays at or below limit, so the subtraction cannot wrap, whereas adding the
    // two sizes could. With a limit of 100 and 90 bytes held, a chunk of 10 fits and one of 11
    // fails before it is appended.
    if ((*chunk)->size() > limit - installer.size()) {
      co_return fail(
          fmt::format("The update installer is larger than the limit of {} bytes", limit));
    }
    installer += **chunk;
    on_chunk((*chunk)->size(), announced);
  }
  // The lambda refers to release and installer in this coroutine's frame, which stays alive while
  // the coroutine waits here. Progress was reported for bytes not yet verified; the bytes
  // themselves are answered after this check has passed.
  auto verified = co_await run_blocking(blocking, [&] { return verify(release, installer); });
  if (!verified) co_return fail(std::move(verified.error()));
  co_return installer;
}

Result<void> UpdateClient::verify(const core::AppUpdateRelease& release,
                                  std::string_view installer) const {
  auto signature = parse_minisign_signature(release.update.signature);
  if (!signature) return fail(std::move(signature.error()));
  // The signature check comes first, so the version in the trusted comment is looked at just for
  // an installer whose signature matched.
  if (auto verified = verify_minisign(key_, *signature, installer); !verified) return verified;
  const std::optional<std::string_view> version = signed_version(signature->trusted_comment);
  if (!version) {
    // The setting decides just the case of a missing version. A version that is named gets
    // compared below whether or not the setting is on.
    if (!settings_.require_signed_version) return {};
    return fail(
        "The update signature does not specify the version it was signed for, which "
        "`requireSignedVersion` requires. Re-sign and re-publish this release, or disable "
        "`requireSignedVersion`.");
  }
  // Compares text, not version order, so "1.2.0" and "v1.2.0" differ. This ties the signature to
  // the announced release: an installer signed as 1.0.0 does not pass as 1.2.0 though its
  // signature is valid.
  if (*version != release.version) {
    return fail(fmt::format(
        "The update was signed for version {} but the update endpoint announced version {}. The "
        "endpoint response may have been tampered with to force installing a different release.",
        *version, release.version));
  }
  return {};
}

}  // namespace vellumo::update

#pragma GCC diagnostic pop
