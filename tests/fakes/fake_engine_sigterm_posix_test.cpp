// The test engine ends as llama-server does when asked to stop with SIGTERM.
#include <gtest/gtest.h>
#include <signal.h>

#include "fakes/fake_engine.h"

namespace vellumo::testing {
namespace {

TEST(FakeEngine, ExitsWithCodeZeroOnSigterm) {
  auto engine = FakeEngine::start();
  ASSERT_TRUE(engine) << engine.error();
  ASSERT_EQ(::kill(static_cast<pid_t>(engine->child().pid()), SIGTERM), 0);
  const auto status = engine->child().wait();
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ(status->code, 0) << platform::describe_exit(*status);
}

}  // namespace
}  // namespace vellumo::testing
