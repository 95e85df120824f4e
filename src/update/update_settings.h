#pragma once
// The self-update's settings: where the update manifest is, the key releases are signed with,
// and whether a signature must name the version it was signed for. Fixed when the program is
// built; a build with the test hooks lets a test point them at its own server.
#include <optional>
#include <string>

namespace vellumo::update {

struct UpdaterSettings {
  std::string endpoint;  // the manifest's URL: https only
  std::string pubkey;    // the base64 of the minisign public key file
  bool require_signed_version = true;
  // A file of PEM certificates trusted besides the system's; none in a release build.
  std::optional<std::string> ca_file;
};

// The build's settings (the CMake cache variables VELLUMO_UPDATE_ENDPOINT and
// VELLUMO_UPDATE_PUBKEY; the signed version is always required). In a build with
// VELLUMO_TEST_HOOKS, the environment variables VELLUMO_TEST_UPDATE_ENDPOINT,
// VELLUMO_TEST_UPDATE_PUBKEY and VELLUMO_TEST_UPDATE_CA_FILE, each when set and not empty,
// replace the endpoint, the key and the CA file; without the option none of them is read.
// Read afresh on every call. Any thread.
UpdaterSettings updater_settings();

}  // namespace vellumo::update
