#pragma once
// FakeEngine: the test engine (fake_llama_server, a stand-in for llama-server) run as a child
// process for one test. The scenario format is described in tests/fakes/README.md.
//
//   auto engine = vellumo::testing::FakeEngine::start({{"loading_ms", 500}});
//   ASSERT_TRUE(engine) << engine.error();
//   ... talk HTTP to 127.0.0.1:engine->port() ...
//   EXPECT_EQ(engine->requests().at(0).target, "/health");
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/error.h"
#include "platform/process/process.h"

namespace vellumo::testing {

// One request as the engine received it.
struct RecordedRequest {
  std::string method;
  std::string target;                          // path and query
  std::map<std::string, std::string> headers;  // lower-case names
  std::string body;
};

class FakeEngine {
 public:
  // Writes `scenario` to a file in a new temporary folder and starts the engine on an
  // ephemeral loopback port, recording requests and ending with its stdin (so an engine never
  // outlives a test process that dies). `extra_args` follow the helper's own flags (for
  // example llama-server flags such as "--slot-save-path"). Waits up to 30 s for the engine's
  // "listening" line. The error says what failed and carries the engine's stderr.
  static Result<FakeEngine> start(const nlohmann::ordered_json& scenario = {},
                                  const std::vector<std::string>& extra_args = {});

  FakeEngine(FakeEngine&& other) noexcept;
  FakeEngine& operator=(FakeEngine&&) = delete;
  // Kills and reaps the engine (if it still runs) and removes the temporary folder.
  ~FakeEngine();

  std::uint16_t port() const { return port_; }

  // Every request the engine has received so far, in order of arrival. A request is recorded
  // before it is answered.
  std::vector<RecordedRequest> requests() const;

  // The engine process, for tests of how it ends (signals, closing stdin).
  // REQUIRES: release_child() was not called.
  platform::Child& child() { return *child_; }

  // Hands the engine process to the caller (for example as the host's engine child), who then
  // stops and reaps it; the helper keeps only its folder and request record.
  std::unique_ptr<platform::Child> release_child() { return std::move(child_); }

 private:
  FakeEngine(std::filesystem::path folder, std::unique_ptr<platform::Child> child,
             std::uint16_t port);

  std::filesystem::path folder_;
  std::unique_ptr<platform::Child> child_;
  std::uint16_t port_ = 0;
};

}  // namespace vellumo::testing
