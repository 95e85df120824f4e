#pragma once
// The self-update's procedures against the HTTPS update server double, on a started async run
// time, with a state whose app handle records every event and temporary data folders.
#include <gtest/gtest.h>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/http_client/http_client.h"
#include "core/app_update_state.h"
#include "core/async_runtime.h"
#include "core/runtime_state.h"
#include "fakes/fake_update_server.h"
#include "fakes/update_fixtures.h"
#include "support/recording_event_sink.h"
#include "support/temp_app_data.h"
#include "support/test_state.h"
#include "update/update_options.h"

namespace vellumo::update {

// Where the double serves the installer of the releases these tests announce.
inline constexpr std::string_view kInstallerPath = "/download/Vellumo_0.7.35_x64-setup.exe";

class UpdateFixture : public testing::TempAppDataTest {
 protected:
  void SetUp() override;
  // Stops the run time first, so no task of a test runs on while the state goes away.
  void TearDown() override;

  // The manifest of `version` whose installer is at `path` and whose signature is the fixture
  // "<signature>.sig.b64"; `extra` members are added (or replace) at the end.
  std::string manifest(std::string_view version, std::string_view path, std::string_view signature,
                       const nlohmann::json& extra = nlohmann::json::object()) const;

  // Serves release 0.7.35 with notes "Fixes", pub_date "2026-12-01T00:00:00Z", its installer
  // at kInstallerPath: `installer` answered as `answer` (body replaced), signed by the fixture
  // `signature`.
  void serve_release(const std::string& installer, std::string_view signature,
                     testing::UpdateServerAnswer answer = {});
  // The stand-in installer signed for 0.7.35.
  void serve_installer() { serve_release(installer_, "installer-0.7.35"); }

  // The settings and limits pointing at the double, with the release key.
  UpdateOptions options() const;

  // Runs `task` on the async run time and waits for its result.
  template <class T>
  T run(boost::asio::awaitable<T> task) {
    return boost::asio::co_spawn(runtime_.executor(), std::move(task), boost::asio::use_future)
        .get();
  }

  // The payloads of every "app-update-status" event so far, in order.
  std::vector<nlohmann::ordered_json> statuses();
  // Their "status" words.
  std::vector<std::string> status_words();

  std::string installer_ = testing::update_fixture("installer.bin");
  testing::FakeUpdateServer server_;
  core::AsyncRuntime runtime_{1, 2};
  std::shared_ptr<HttpClient> http_ = HttpClient::create(runtime_.executor()).value();
  // Shared, as the application holds them, for the background task; the references are the
  // tests' short names.
  std::shared_ptr<core::RuntimeState> app_ = std::make_shared<core::RuntimeState>(
      testing::with_request_queue(core::RuntimeStateInit{.http = http_,
                                                         .blocking = runtime_.blocking_executor(),
                                                         .executor = runtime_.executor()}));
  core::RuntimeState& state_ = *app_;
  std::shared_ptr<core::AppUpdateState> app_update_ = std::make_shared<core::AppUpdateState>();
  core::AppUpdateState& update_ = *app_update_;
  std::shared_ptr<testing::RecordingEventSink> events_ =
      std::make_shared<testing::RecordingEventSink>();
};

}  // namespace vellumo::update
