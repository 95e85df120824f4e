#pragma once
// A fixture for tests of the process-wide decision engine: fresh data folders, the stand-in
// provider's assets, settings loaded afresh from the test's folders, and no managed child left
// from an earlier test or after this one.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "decision/decision_provider_manager.h"
#include "decision/decision_routes.h"
#include "decision/decision_settings_store.h"
#include "fakes/fake_decision_assets.h"
#include "support/eventually.h"
#include "support/temp_app_data.h"

namespace vellumo::decision {

// Runs `task` to its end on an io_context of its own and answers its value.
template <class T>
T run_to_end(boost::asio::awaitable<T> task) {
  boost::asio::io_context io;
  std::optional<T> value;
  std::exception_ptr failure;
  boost::asio::co_spawn(io, std::move(task), [&](std::exception_ptr e, T v) {
    failure = e;
    value.emplace(std::move(v));
  });
  io.run();
  if (failure) std::rethrow_exception(failure);
  return std::move(*value);
}

// A valid decision request of one choice question.
inline nlohmann::json probe_question() {
  return nlohmann::json::parse(
      R"({"state":"s","questions":{"q":{"type":"choice","criteria":{"a":"a","none":"none"}}}})");
}

// Starts the managed provider (the first decision request finds it starting) and waits until
// it has answered "ready".
inline void start_managed_provider() {
  const auto first = run_to_end(systemone_call(probe_question(), [] { return 0u; }));
  ASSERT_NE(first.body.find("DECISION_STARTING"), std::string::npos) << first.body;
  ASSERT_TRUE(vellumo::testing::eventually([] {
    const auto health = nlohmann::json::parse(run_to_end(decision_health(0)).body);
    return health.value("status", "") == "ready";
  }));
}

// A provider's answer that calibration finds confident: `choice` among the criteria `keys` of
// the choice question `id`.
inline nlohmann::json confident_answer(const std::string& id, const std::string& choice,
                                       const std::vector<std::string>& keys) {
  nlohmann::json probabilities = nlohmann::json::object();
  for (const auto& key : keys) {
    probabilities[key] = key == choice ? 0.96 : 0.04 / static_cast<double>(keys.size() - 1);
  }
  return {{"answers",
           {{id,
             {{"type", "choice"},
              {"choice", choice},
              {"confidence", 0.95},
              {"probabilities", probabilities}}}}}};
}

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
