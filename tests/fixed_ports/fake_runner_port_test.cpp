// The BrambleDex runner stand-in's fixed port lies in the system's ephemeral range, so another
// test's outgoing connection can hold it for a moment; the stand-in waits that out. Here another
// server holds it for 600 ms.
#include "fakes/fake_brambledex_runner.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <thread>

#include "fakes/scripted_http_server.h"

namespace vellumo::testing {
namespace {

TEST(FakeBrambleDexRunnerPort, WaitsWhileAnotherSocketHoldsThePort) {
  std::optional<ScriptedHttpServer> holder;
  holder.emplace(ScriptedHttpServer::Scripts{}, kBrambleDexRunnerPort);
  std::thread releaser([&holder] {
    std::this_thread::sleep_for(std::chrono::milliseconds{600});
    holder.reset();
  });

  FakeBrambleDexRunner runner;  // aborts the test when it cannot listen
  releaser.join();

  EXPECT_EQ(runner.server().port(), kBrambleDexRunnerPort);
}

}  // namespace
}  // namespace vellumo::testing
