// The runtime readiness step of a model load: a configured engine is used without the runtime
// folder or the network; otherwise the catalog's runtime step runs.
#include "engine/load/llama_runtime_readiness.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <filesystem>
#include <fstream>
#include <vector>

#include "fakes/runtime_step_fixture.h"

namespace vellumo::engine {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using testing::ProgressSeen;

// Runs ensure_llama_server_executable to its end and checks which way it went: a configured engine
// file is answered as it is, while a setting that names no file leads on to the release lookup.
// Tests store the path with configure, call ready, and then compare the result with the progress
// events, the runtime folder and the requests the fake release host recorded.
class LlamaRuntimeReadinessTest : public testing::RuntimeStepFixture {
 protected:
  void SetUp() override {
    RuntimeStepFixture::SetUp();
    // A release is on offer by default, so an empty request list means that the step did not ask,
    // not that there was nothing to find.
    serve({{.tag = "b2",
            .assets = {{.name = "llama-b2-bin-ubuntu-vulkan-x64.tar.gz", .bytes = "not used"}}}});
  }

  void configure(const std::string& path) {
    ASSERT_TRUE(state_->backend_config.write(
        [&](core::BackendConfig& config) { config.llama_server_path = path; }));
  }

  // Blocks on the future, so io_ has to be run by another thread. The probe reports no NVIDIA
  // card, which keeps the outcome independent of the machine.
  Result<fs::path> ready() {
    return asio::co_spawn(
               io_,
               ensure_llama_server_executable(state_, {.nvidia_present = [] { return false; }}),
               asio::use_future)
        .get();
  }
};

TEST_F(LlamaRuntimeReadinessTest, AConfiguredEngineSkipsTheRuntimeFolderAndTheNetwork) {
  const fs::path engine = root() / "my build" / "llama-server";
  fs::create_directories(engine.parent_path());
  std::ofstream(engine) << "engine";
  // The blanks in front and the tab behind belong to the stored setting. The answer equals the
  // bare path, so the ends are trimmed while the space inside "my build" is kept.
  configure("  " + engine.string() + "\t");
  const auto ready_engine = ready();
  ASSERT_TRUE(ready_engine) << ready_engine.error();
  EXPECT_EQ(*ready_engine, engine);
  EXPECT_EQ(progress(),
            (std::vector<ProgressSeen>{{"Using cached llama.cpp runtime", 94,
                                        "Found installed executable at " + engine.string() +
                                            " \u2014 no runtime download"}}));
  EXPECT_TRUE(releases_->http().requests().empty());
  EXPECT_FALSE(fs::exists(runtime_folder()));
}

TEST_F(LlamaRuntimeReadinessTest, WithoutAUsableConfiguredEngineTheRuntimeStepRuns) {
  // Four settings without a usable file: empty, only blanks, a path that does not exist, and a
  // path that is a folder.
  for (const std::string& configured :
       {std::string(), std::string("   "), (root() / "missing").string(), root().string()}) {
    configure(configured);
    // The 404 ends the runtime step at its first lookup, and the error text below shows that the
    // step was entered.
    releases_->answer_list(testing::json_answer({{"message", "Not Found"}}, 404));
    const auto ready_engine = ready();
    ASSERT_FALSE(ready_engine) << configured;
    EXPECT_EQ(ready_engine.error(), "llama.cpp release lookup failed: HTTP status 404 Not Found");
    EXPECT_TRUE(fs::is_directory(runtime_folder()));
  }
  // One list request for each of the four settings; a retry or a remembered answer would change
  // the count.
  EXPECT_EQ(releases_->http().requests_to(testing::kReleaseListPath).size(), 4u);
}

TEST_F(LlamaRuntimeReadinessTest, APoisonedConfigurationLockEndsTheStep) {
  state_->backend_config.poison_for_testing();
  const auto ready_engine = ready();
  ASSERT_FALSE(ready_engine);
  EXPECT_EQ(ready_engine.error(), "Config lock failed");
  EXPECT_TRUE(releases_->http().requests().empty());
}

}  // namespace
}  // namespace vellumo::engine
