// get_runtime_info through the window command table.
#include <gtest/gtest.h>

#include "unit/engine/command_fixture.h"

namespace vellumo::engine {
namespace {

// Calls get_runtime_info first on an untouched state and then after a plan and a backend were
// stored, and compares the JSON the window receives. The second answer has to follow the changed
// state in its plan, engine name and log path.
class RuntimeInfoCommandTest : public CommandFixture {
 protected:
  core::CommandAnswer info() { return invoke("get_runtime_info", nlohmann::json::object()); }
};

TEST_F(RuntimeInfoCommandTest, DescribesTheEngineAndThePlan) {
  auto answer = info();
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ((*answer)["publicApiBase"], "http://127.0.0.1:11435/v1");
  EXPECT_EQ((*answer)["internalLlamaBase"], "http://127.0.0.1:11440/v1");
  EXPECT_EQ((*answer)["engineName"], "llama.cpp");
  EXPECT_EQ((*answer)["modelRunning"], false);
  EXPECT_EQ((*answer)["modelReady"], false);
  EXPECT_TRUE((*answer)["runtimePlan"].is_null());
  EXPECT_TRUE((*answer)["buildRevision"].is_null());

  ASSERT_TRUE(state_.runtime_plan.set(RuntimePlan{.kv_cache = "q8_0", .parallel_slots = 2}));
  // Sets the whole configuration at once, so fields not named here have their default values.
  ASSERT_TRUE(state_.backend_config.set(
      {.mode = core::BackendMode::brambledex, .api_key = "secret-token"}));
  answer = info();
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ((*answer)["runtimePlan"]["kvCache"], "q8_0");
  EXPECT_EQ((*answer)["runtimePlan"]["parallelSlots"], 2);
  EXPECT_EQ((*answer)["engineName"], "BrambleDex");
  // Searches the complete serialized answer, so the key would be found under whatever field name
  // or nesting it appeared.
  EXPECT_EQ(answer->dump().find("secret-token"), std::string::npos);
  EXPECT_TRUE((*answer)["engineLogPath"].get<std::string>().ends_with("brambledex-managed.log"));
}

}  // namespace
}  // namespace vellumo::engine
