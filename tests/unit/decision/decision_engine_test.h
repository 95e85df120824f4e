#pragma once
// A fixture for tests of the process-wide decision engine: fresh data folders, the stand-in
// provider's assets, settings loaded afresh from the test's folders, and no managed child left
// from an earlier test or after this one.
#include <optional>

#include "decision/decision_provider_manager.h"
#include "decision/decision_settings_store.h"
#include "fakes/fake_decision_assets.h"
#include "support/temp_app_data.h"

namespace vellumo::decision {

class DecisionEngineTest : public vellumo::testing::TempAppDataTest {
 protected:
  void SetUp() override {
    TempAppDataTest::SetUp();
    decision_settings_store().forget_for_testing();
    decision_provider_manager().reset_for_testing();
    assets_.emplace(root() / "assets");
  }
  void TearDown() override {
    decision_provider_manager().reset_for_testing();
    assets_.reset();
    decision_settings_store().forget_for_testing();
    TempAppDataTest::TearDown();
  }

  std::optional<vellumo::testing::FakeDecisionAssets> assets_;
};

}  // namespace vellumo::decision
