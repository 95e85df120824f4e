/*
 * Supplies the two sides of a runner to a test: scripted HTTP answers on its fixed port, and a
 * child process in the state's runner slot. The two are independent, so a test can pair the
 * answers with a running process, an ended one or none. Both process helpers start
 * VELLUMO_TEST_CHILD and hand it over to the slot; a failed start is recorded as a test failure.
 */
#include "fakes/fake_brambledex_runner.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/runtime_state.h"
#include "platform/process/process.h"

namespace vellumo::testing {

namespace http = boost::beast::http;

namespace {

ScriptedHttpServer::Scripts default_scripts() {
  return {
      {{http::verb::get, "/v1/models"}, {ready_models()}},
      {{http::verb::post, "/v1/chat/completions"}, {chat_reply("Hello from BrambleDex.")}},
      {{http::verb::post, "/v1/chat/completions/input_tokens"},
       {json_answer({{"input_tokens", 24}})}},
      {{http::verb::get, "/v1/context/checkpoints"},
       {json_answer({{"checkpoints", nlohmann::json::array()}})}},
      {{http::verb::post, "/v1/context/checkpoint"},
       {json_answer({{"error", "unknown receipt"}}, 404)}},
  };
}

}  // namespace

ScriptedAnswer ready_models(std::optional<std::string> admission_reason,
                            const std::string& generation) {
  nlohmann::json entry = {{"id", "brambledex-lab"},
                          {"object", "model"},
                          {"batch_slots", 1},
                          {"active_slot_limit", 1},
                          {"runtime_generation", generation}};
  // Without a reason the key is left out altogether, not set to null.
  if (admission_reason) {
    entry["admission_reason"] = *admission_reason;
  }
  return model_list(nlohmann::json::array({std::move(entry)}));
}

FakeBrambleDexRunner::FakeBrambleDexRunner()
    : server_(default_scripts(), kBrambleDexRunnerPort) {}

// Waits before storing, so the child has already ended when it reaches the slot. Answers 0 when it
// cannot be started; a failed store marks the test failed but still answers the id.
std::uint32_t hold_exited_runner(core::RuntimeState& state, int exit_code) {
  auto child = platform::spawn_process(
      {.program = VELLUMO_TEST_CHILD, .args = {"exit", std::to_string(exit_code)}});
  if (!child) {
    ADD_FAILURE() << "cannot start the runner stand-in: " << child.error();
    return 0;
  }
  const auto ended = (*child)->wait();
  EXPECT_TRUE(ended) << ended.error();
  // Read before the move below, which gives the process object away.
  const std::uint32_t pid = (*child)->pid();
  auto stored = state.runtime_child.set(core::ChildProcessSlot{std::move(*child)});
  EXPECT_TRUE(stored) << stored.error();
  return pid;
}

LiveRunnerProcess::LiveRunnerProcess(core::RuntimeState& state) : state_(state) {
  auto child = platform::spawn_process({.program = VELLUMO_TEST_CHILD, .args = {"sleep", "30000"}});
  if (!child) {
    ADD_FAILURE() << "cannot start the runner stand-in: " << child.error();
    return;
  }
  auto stored = state_.runtime_child.set(core::ChildProcessSlot{std::move(*child)});
  if (!stored) {
    ADD_FAILURE() << stored.error();
  }
}

LiveRunnerProcess::~LiveRunnerProcess() {
  // Swapping in nullopt takes the child out in one step, so the kill and the wait run outside the
  // callback.
  auto held = state_.runtime_child.with([](std::optional<core::ChildProcessSlot>& slot) {
    return std::exchange(slot, std::nullopt);
  });
  // Passes only when the access succeeded, the slot was filled and its entry has a process; a
  // child already taken out is left alone.
  if (held && *held && held->value().process) {
    platform::Child& child = *held->value().process;
    // The whole tree: a test may end before the stand-in has finished starting, and a helper
    // it started for itself by then (under wine, the console host of a child without a
    // window) would otherwise live on, holding the test's inherited output open.
    (void)child.kill_tree();
    (void)child.wait();
  }
}

}  // namespace vellumo::testing
