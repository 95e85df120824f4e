/*
 * Prepares each update test and builds what the server double answers. A test serves a release,
 * runs a procedure with options() or through the commands, then reads the recorded events back
 * with statuses(). The run time and the event sink must be in place before that, which SetUp sees
 * to.
 */
#include "unit/update/update_fixture.h"

#include <utility>

namespace vellumo::update {

void UpdateFixture::SetUp() {
  TempAppDataTest::SetUp();
  runtime_.start();
  ASSERT_TRUE(state_.app_handle.set(events_));
  ASSERT_FALSE(installer_.empty()) << "the signed test files are missing";
}

void UpdateFixture::TearDown() {
  runtime_.stop();
  TempAppDataTest::TearDown();
}

std::string UpdateFixture::manifest(std::string_view version, std::string_view path,
                                    std::string_view signature, const nlohmann::json& extra) const {
  // An ordered object keeps the members in the order written here.
  nlohmann::ordered_json json = {
      {"version", version},
      {"notes", "Fixes"},
      {"pub_date", "2026-12-01T00:00:00Z"},
      {"url", server_.url(std::string(path))},
      {"signature", testing::update_fixture(std::string(signature) + ".sig.b64")}};
  // Runs last, so a member named like one above replaces its value.
  for (const auto& [key, value] : extra.items()) {
    json[key] = value;
  }
  return json.dump();
}

void UpdateFixture::serve_release(const std::string& installer, std::string_view signature,
                                  testing::UpdateServerAnswer answer) {
  server_.set_manifest(manifest("0.7.35", kInstallerPath, signature));
  // Only the body is overwritten; a status given by the test, such as 500, stays and makes the
  // download fail.
  answer.body = installer;
  server_.set_answer(std::string(kInstallerPath), std::move(answer));
}

UpdateOptions UpdateFixture::options() const {
  UpdateOptions options = update_options();
  // Replaces the settings as a whole, while the limits stay as update_options() gives them.
  options.settings = UpdaterSettings{.endpoint = server_.manifest_url(),
                                     .pubkey = testing::update_fixture("release.pub.b64"),
                                     .require_signed_version = true,
                                     .ca_file = server_.ca_file().string()};
  return options;
}

std::vector<nlohmann::ordered_json> UpdateFixture::statuses() {
  std::vector<nlohmann::ordered_json> payloads;
  for (auto& event : events_->events()) {
    // Other events are skipped, so tests can count statuses exactly.
    if (event.name == "app-update-status") {
      payloads.push_back(std::move(event.payload));
    }
  }
  return payloads;
}

std::vector<std::string> UpdateFixture::status_words() {
  std::vector<std::string> words;
  for (const auto& status : statuses()) {
    words.push_back(status["status"].get<std::string>());
  }
  return words;
}

}  // namespace vellumo::update
