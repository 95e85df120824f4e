// fake_update_server: the update server double as a program of its own, for the tests that do
// not run in C++ (the page tests of the real window). It serves the release 0.7.35 (the manifest
// signed for that version and the stand-in installer, `serve_release`) over HTTPS on an
// ephemeral port of 127.0.0.1 and prints one JSON line on standard output:
//   {"manifestUrl", "caFile", "pubkey", "installerFile", "installerBytes"}
// (pubkey: the release key as the updater's settings carry it). Then it answers every line it
// reads on standard input with one JSON line of the counts so far, {"requests", "downloads"},
// and ends, its folder removed, at the end of standard input. A line "manifest <version>"
// first makes the manifest name that version (for the installer of 0.7.35 all the same).
#include <iostream>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "fakes/fake_update_server.h"
#include "fakes/update_fixtures.h"

int main() {
  namespace testing = vellumo::testing;
  testing::FakeUpdateServer server;
  testing::serve_release(server);
  const nlohmann::ordered_json started = {
      {"manifestUrl", server.manifest_url()},
      {"caFile", server.ca_file().string()},
      {"pubkey", testing::update_fixture("release.pub.b64")},
      {"installerFile", testing::update_fixture_path("installer.bin").string()},
      {"installerBytes", testing::update_fixture("installer.bin").size()}};
  std::cout << started.dump() << std::endl;
  constexpr std::string_view kManifestCommand = "manifest ";
  for (std::string line; std::getline(std::cin, line);) {
    if (line.starts_with(kManifestCommand)) {
      testing::serve_manifest_of(server, std::string_view(line).substr(kManifestCommand.size()));
    }
    const nlohmann::ordered_json counts = {
        {"requests", server.request_count()},
        {"downloads", server.requests_to(testing::kReleaseInstallerPath)}};
    std::cout << counts.dump() << std::endl;
  }
  return 0;
}
