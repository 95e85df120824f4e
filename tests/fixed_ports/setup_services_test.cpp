// Starting the background services of the setup hook. The API server among them binds the
// application's port, so this runs in the fixed-port suite.
#include "core/setup_services.h"

#include <gtest/gtest.h>

#include <string>

#include "core/backend_config.h"

namespace vellumo::core {
namespace {

ManagedStates states_with_mode(std::string mode) {
  RuntimeStateInit init;
  init.backend_config.mode = std::move(mode);
  return ManagedStates{.state = std::make_shared<RuntimeState>(std::move(init)),
                       .hf_download = std::make_shared<HfDownloadState>(),
                       .app_update = std::make_shared<AppUpdateState>()};
}

class StartBackgroundServicesTest : public ::testing::TestWithParam<bool> {};

// The tasks hold their own references to the state; the runtime stops cleanly with them
// spawned, whether or not the configuration can be read for the Fenn4 decision.
TEST_P(StartBackgroundServicesTest, StartsEverythingAndReturnsWithoutWaiting) {
  AsyncRuntime runtime(2, 1);
  runtime.start();
  auto states = states_with_mode("fenn4");
  if (GetParam()) {
    states.state->backend_config.poison_for_testing();
  }

  ::testing::internal::CaptureStderr();
  start_background_services(states, runtime);
  runtime.stop();
  const std::string err = ::testing::internal::GetCapturedStderr();

  EXPECT_EQ(err, "");
}

INSTANTIATE_TEST_SUITE_P(ConfigLock, StartBackgroundServicesTest, ::testing::Bool(),
                         [](const auto& test_param) {
                           return std::string(test_param.param ? "Poisoned" : "Readable");
                         });

}  // namespace
}  // namespace vellumo::core
