#pragma once
// The self-update facility: the update client asks the update server for the manifest,
// downloads a release's installer and verifies it against the release key.
//
// Every request is https only (a redirect to another scheme fails it), with certificates and
// host names verified, bounded in time (the callers' Timing values) and in size
// (UpdateLimits). The network runs on the shared async HTTP client; the verification on the
// blocking pool.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/http_client/http_client.h"
#include "core/app_update_state.h"
#include "update/minisign.h"
#include "update/update_manifest.h"
#include "update/update_options.h"
#include "update/update_settings.h"

namespace vellumo::update {

// Told of each received chunk of a download: its length and the announced total length (the
// answer's Content-Length), none when the server announced none.
using ChunkCallback =
    std::function<void(std::uint64_t length, std::optional<std::uint64_t> announced)>;

class UpdateClient {
 public:
  // A client of `settings`. Errors: "The configured updater endpoint must use a secure
  // protocol like `https`." for an endpoint that is not an https URL; the key's text of
  // parse_minisign_public_key for a malformed key.
  static Result<UpdateClient> create(UpdaterSettings settings, UpdateLimits limits = {});

  // Asks the endpoint for the manifest (GET, "Accept: application/json", the whole exchange
  // bounded by `timeout`): none when its release is not newer than `current_version`
  // (release_version.h), else that release. Errors: the transfer's text; "The update server
  // answered with status <code>"; "The update manifest is larger than <n> bytes";
  // parse_update_manifest's texts; "Invalid semantic version: <version>".
  boost::asio::awaitable<Result<std::optional<ManifestRelease>>> check(
      HttpClient& http, std::string current_version, std::chrono::milliseconds timeout) const;

  // Downloads the installer of `release` (GET, "Accept: application/octet-stream", the whole
  // body bounded by `timeout`), calling `on_chunk` on the awaiting coroutine for each chunk,
  // then verifies it on `blocking`. Answers the verified bytes. Errors: the transfer's text;
  // "Download request failed with status: <code>"; "The update installer is announced with <n>
  // bytes, more than the limit of <max> bytes"; "The update installer is larger than the limit of
  // <max> bytes"; verify()'s.
  boost::asio::awaitable<Result<std::string>> download(HttpClient& http,
                                                       boost::asio::any_io_executor blocking,
                                                       core::AppUpdateRelease release,
                                                       ChunkCallback on_chunk,
                                                       std::chrono::milliseconds timeout) const;

  // Checks `installer` against the release's minisign signature under the configured key;
  // with the signed-version requirement, its trusted comment must name the release's version
  // as "version:<v>" (one of its fields separated by spaces or tabs). Errors:
  // parse_minisign_signature's and verify_minisign's texts; "The update signature does not
  // specify the version it was signed for, which `requireSignedVersion` requires. Re-sign and
  // re-publish this release, or disable `requireSignedVersion`."; "The update was signed for
  // version <signed> but the update endpoint announced version <announced>. The endpoint
  // response may have been tampered with to force installing a different release.". Blocking
  // for a large installer (it hashes every byte): run it on the blocking pool. Any thread.
  Result<void> verify(const core::AppUpdateRelease& release, std::string_view installer) const;

 private:
  UpdateClient(UpdaterSettings settings, UpdateLimits limits, MinisignPublicKey key);

  // A GET of `url` under the facility's transport rules.
  HttpRequest request_for(std::string url, std::string_view accept,
                          std::chrono::milliseconds timeout) const;

  UpdaterSettings settings_;  // constant after construction
  UpdateLimits limits_;       // constant after construction
  MinisignPublicKey key_;     // constant after construction
};

// The version a trusted comment names ("version:<v>" among its fields), none without one.
std::optional<std::string_view> signed_version(std::string_view trusted_comment);

}  // namespace vellumo::update
