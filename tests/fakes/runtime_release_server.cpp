/*
 * Serves a release list and its packages from one scripted server, set up in two steps. The
 * download routes and a placeholder list come first, because the list's URLs contain the port,
 * which is known only once the server listens. The constructor then builds the real list and swaps
 * it in through answer_list.
 */
#include "fakes/runtime_release_server.h"

#include <utility>

#include "base/hashing.h"

namespace vellumo::testing {

namespace http = boost::beast::http;

namespace {

std::string download_path(const std::string& name) { return "/download/" + name; }

ScriptedHttpServer::Scripts download_scripts(const std::vector<FakeRelease>& releases) {
  // The list route must exist from the start, since script() aborts on a route not given at
  // construction.
  ScriptedHttpServer::Scripts scripts{{{http::verb::get, kReleaseListPath}, {json_answer({})}}};
  for (const FakeRelease& release : releases) {
    for (const FakeReleaseAsset& asset : release.assets) {
      // Routes are keyed by asset name alone, so a name repeated in a later release replaces the
      // earlier bytes.
      scripts[{http::verb::get, download_path(asset.name)}] = {
          ScriptedAnswer{.status = 200,
                         .body = asset.bytes,
                         .content_type = "application/octet-stream",
                         .cut_after = asset.cut_after}};
    }
  }
  return scripts;
}

nlohmann::json asset_json(const FakeReleaseAsset& asset, const RuntimeReleaseServer& server) {
  // The size and the default digest describe the full bytes even when cut_after shortens the
  // download.
  nlohmann::json json = {{"name", asset.name},
                         {"browser_download_url", asset.url.value_or(server.download_url(asset.name))},
                         {"size", asset.bytes.size()},
                         {"content_type", "application/zip"},
                         {"state", "uploaded"}};
  const std::string digest = asset.digest.value_or("sha256:" + sha256_hex(asset.bytes));
  if (!digest.empty()) {
    json["digest"] = digest;
  }
  return json;
}

}  // namespace

RuntimeReleaseServer::RuntimeReleaseServer(std::vector<FakeRelease> releases)
    : server_(download_scripts(releases)) {
  nlohmann::json list = nlohmann::json::array();
  for (const FakeRelease& release : releases) {
    nlohmann::json assets = nlohmann::json::array();
    for (const FakeReleaseAsset& asset : release.assets) {
      // asset_json can call download_url on *this because server_ was constructed, and is
      // listening, before this body runs.
      assets.push_back(asset_json(asset, *this));
    }
    nlohmann::json element = {{"assets", std::move(assets)}, {"draft", false},
                              {"prerelease", false}};
    if (release.tag) {
      element["tag_name"] = *release.tag;
    }
    list.push_back(std::move(element));
  }
  answer_list(json_answer(list));
}

std::string RuntimeReleaseServer::api_base() const {
  return "http://127.0.0.1:" + std::to_string(server_.port());
}

std::string RuntimeReleaseServer::download_url(const std::string& name) const {
  return api_base() + download_path(name);
}

void RuntimeReleaseServer::answer_list(ScriptedAnswer answer) {
  server_.script(http::verb::get, kReleaseListPath, {std::move(answer)});
}

}  // namespace vellumo::testing
