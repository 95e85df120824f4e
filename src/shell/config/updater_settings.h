#pragma once
// The settings of the shell's self-update facility, fixed at build time.
#include <nlohmann/json.hpp>

namespace vellumo::shell {

// The object under the configuration key `updater`, members in this order: `endpoints` (one
// HTTPS URL: the build's update manifest), `pubkey` (the build's minisign public key: the base64
// of the key file's text), `requireSignedVersion` true, and `windows` holding only `installMode`
// "passive". The manifest and the key are the build settings VELLUMO_UPDATE_ENDPOINT and
// VELLUMO_UPDATE_PUBKEY, which the update client uses too. Pure; any thread.
nlohmann::ordered_json updater_settings();

}  // namespace vellumo::shell
