#pragma once
// FakeBrambleDexRunner: the BrambleDex runner's HTTP side for tests, served inside the test
// process on its fixed address 127.0.0.1:51436 (so only suites that hold the fixed-port lock
// may use it). Routes, each answering from a script (see ScriptedHttpServer):
//   GET  /v1/models                          ready_models() until scripted
//   POST /v1/chat/completions                chat_reply("Hello from BrambleDex.")
//   POST /v1/chat/completions/input_tokens   {"input_tokens":24}
//   GET  /v1/context/checkpoints             {"checkpoints":[]}
//   POST /v1/context/checkpoint              404 until scripted
//
//   vellumo::testing::FakeBrambleDexRunner runner;
//   runner.server().script(http::verb::get, "/v1/models",
//                          {ready_models("RAM_PRESSURE: ..."), ready_models()});
//
// LiveRunnerProcess stands for the runner's process: the application only asks a runner it
// holds, so a test puts a sleeping child into the state's runner slot for as long as it lives.
// hold_exited_runner() puts one there that has already ended, as a runner that died on its own.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "fakes/scripted_http_server.h"

namespace vellumo::core {
class RuntimeState;
}

namespace vellumo::testing {

inline constexpr std::uint16_t kBrambleDexRunnerPort = 51436;
inline constexpr const char* kBrambleDexRunnerBase = "http://127.0.0.1:51436/v1";
// The generation id ready_models() reports.
inline constexpr const char* kRunnerGeneration = "0123456789abcdef0123456789abcdef";

// The verified model list of a ready runner (one slot), with the admission reason when given.
ScriptedAnswer ready_models(std::optional<std::string> admission_reason = std::nullopt,
                            const std::string& generation = kRunnerGeneration);

class FakeBrambleDexRunner {
 public:
  // Listens at once on 127.0.0.1:51436; aborts the test process when it cannot.
  FakeBrambleDexRunner();

  ScriptedHttpServer& server() { return server_; }
  const ScriptedHttpServer& server() const { return server_; }

 private:
  ScriptedHttpServer server_;
};

// Starts a child that ends at once with `exit_code`, waits for it and puts it into `state`'s
// runner slot, where it stays until the application takes it out. Answers its process id.
std::uint32_t hold_exited_runner(core::RuntimeState& state, int exit_code);

class LiveRunnerProcess {
 public:
  // Starts a sleeping child and puts it into `state`'s runner slot. REQUIRES: `state`
  // outlives this object.
  explicit LiveRunnerProcess(core::RuntimeState& state);
  // Takes the child back out of the slot when it is still there, ends its tree and reaps it.
  ~LiveRunnerProcess();
  LiveRunnerProcess(const LiveRunnerProcess&) = delete;
  LiveRunnerProcess& operator=(const LiveRunnerProcess&) = delete;

 private:
  core::RuntimeState& state_;
};

}  // namespace vellumo::testing
