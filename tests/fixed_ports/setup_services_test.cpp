// Starting the background services of the setup hook. The API server among them binds the
// application's port, so this runs in the fixed-port suite.
#include "app/setup_services.h"

#include <gtest/gtest.h>

#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <boost/asio/ip/address.hpp>

#include <nlohmann/json.hpp>

#include "base/http_client/http_client.h"
#include "core/settings/backend_config.h"
#include "support/temp_app_data.h"
#include "support/test_state.h"
#include "unit/api/test_http_client.h"

namespace vellumo::core {
namespace {

constexpr std::uint16_t kApiPort = 11435;
// Generous: only for liveness, never a measure of speed.
constexpr auto kLiveness = std::chrono::seconds(30);

ManagedStates states_with_mode(AsyncRuntime& runtime, std::string mode) {
  RuntimeStateInit init;
  init.backend_config.mode = ConfiguredMode::from_text(mode);
  init.http = HttpClient::create(runtime.executor()).value();
  init.blocking = runtime.blocking_executor();
  return ManagedStates{.state = std::make_shared<RuntimeState>(
                           vellumo::testing::with_request_queue(std::move(init))),
                       .hf_download = std::make_shared<HfDownloadState>(),
                       .app_update = std::make_shared<AppUpdateState>()};
}

// The answer of GET /health on the application's port once the API listens; none when it
// never does within the liveness bound.
std::optional<api::testing::Reply> health_once_listening() {
  const boost::asio::ip::tcp::endpoint api(boost::asio::ip::make_address("127.0.0.1"), kApiPort);
  const auto give_up = std::chrono::steady_clock::now() + kLiveness;
  while (std::chrono::steady_clock::now() < give_up) {
    try {
      api::testing::TestHttpClient client(api);
      return client.exchange(
          api::testing::make_request(boost::beast::http::verb::get, "/health", kApiPort));
    } catch (const std::exception&) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));  // not listening yet
    }
  }
  return std::nullopt;
}

class StartBackgroundServicesTest : public vellumo::testing::TempAppDataTest,
                                    public ::testing::WithParamInterface<bool> {};

// After the call has returned, with the test's own references dropped, the tasks still hold
// the state and the API answers; the one line on standard error names the address, the mode
// (the default when the configuration cannot be read) and the data folder. A mode that starts
// no engine of its own: the Fenn4 auto-start has tests of its own.
TEST_P(StartBackgroundServicesTest, StartsEverythingAndReturnsWithoutWaiting) {
  const bool poisoned = GetParam();
  AsyncRuntime runtime(2, 1);
  runtime.start();
  std::weak_ptr<RuntimeState> state;
  ::testing::internal::CaptureStderr();
  {
    auto states = states_with_mode(runtime, "external");
    if (poisoned) {
      states.state->backend_config.poison_for_testing();
    }
    state = states.state;
    app::start_background_services(states, runtime);
  }

  const auto health = health_once_listening();
  const bool state_held = !state.expired();
  runtime.stop();
  const std::string err = ::testing::internal::GetCapturedStderr();

  const std::string mode = poisoned ? "tandrel2" : "external";
  ASSERT_TRUE(health) << "the API never listened on " << kApiPort;
  EXPECT_EQ(nlohmann::json::parse(health->body()).at("backend_mode"), mode) << health->body();
  EXPECT_TRUE(state_held) << "the services hold their own references to the state";
  const std::string serving = "Vellumo serving http://127.0.0.1:11435 \u2022 backend " + mode +
                              " \u2022 data " + (local_app_data() / "Vellumo").string() + "\n";
  EXPECT_EQ(err, serving);
}

INSTANTIATE_TEST_SUITE_P(ConfigLock, StartBackgroundServicesTest, ::testing::Bool(),
                         [](const auto& test_param) {
                           return std::string(test_param.param ? "Poisoned" : "Readable");
                         });

}  // namespace
}  // namespace vellumo::core
