#pragma once
// The self-update tests' signed files, made with minisign at build time
// (make_update_fixtures.sh): "installer.bin" (the stand-in installer) and "payload.bin" (1 MiB of
// random bytes); "<name>.sig.b64", the base64 of a signature file: "installer-0.7.35",
// "installer-legacy" (the legacy algorithm, "version:0.7.35" among other fields),
// "installer-unversioned", "installer-0.7.36", "installer-other-key" (another key,
// "version:0.7.35"), "payload-0.7.35"; "release.pub.b64" and "other.pub.b64", the base64 of the
// two public key files. The library `vellumo_fake_update_server` defines the folder.
#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "fakes/fake_update_server.h"
#include "support/eventually.h"

namespace vellumo::testing {

inline std::filesystem::path update_fixture_path(std::string_view name) {
  return std::filesystem::path(VELLUMO_UPDATE_FIXTURES) / name;
}

// The bytes of the fixture `name`; an empty text when it cannot be read.
inline std::string update_fixture(std::string_view name) {
  std::ifstream file(update_fixture_path(name), std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// Where `serve_release` puts the installer of the release.
inline constexpr char kReleaseInstallerPath[] = "/download/Vellumo_0.7.35_x64-setup.exe";

// Makes `server`'s manifest name `version` for the installer at kReleaseInstallerPath, which
// keeps its signature for 0.7.35 (a manifest of the running version is "up to date" before
// any signature is looked at).
inline void serve_manifest_of(FakeUpdateServer& server, std::string_view version) {
  const nlohmann::ordered_json manifest = {
      {"version", version},
      {"notes", "Fixes"},
      {"pub_date", "2026-12-01T00:00:00Z"},
      {"url", server.url(kReleaseInstallerPath)},
      {"signature", update_fixture("installer-0.7.35.sig.b64")}};
  server.set_manifest(manifest.dump());
}

// Puts the release 0.7.35 on `server`: its manifest, with the installer's signature for that
// version, and the stand-in installer at kReleaseInstallerPath.
inline void serve_release(FakeUpdateServer& server) {
  serve_manifest_of(server, "0.7.35");
  server.set_answer(kReleaseInstallerPath, {.body = update_fixture("installer.bin")});
}

// The runs the stand-in installer recorded in `record` (FAKE_INSTALLER_RECORD), each its JSON
// line {"program", "args"}, once `count` whole lines are there; fewer when they do not come
// within the liveness bound.
inline std::vector<nlohmann::json> installer_runs(const std::filesystem::path& record,
                                                  std::size_t count = 1) {
  const auto text = [&] {
    std::ifstream file(record, std::ios::binary);
    return std::string{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  };
  (void)eventually([&] {
    const std::string lines = text();
    return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), '\n')) >= count;
  });
  std::vector<nlohmann::json> runs;
  std::istringstream lines(text());
  for (std::string line; std::getline(lines, line);) {
    runs.push_back(nlohmann::json::parse(line));
  }
  return runs;
}

}  // namespace vellumo::testing
