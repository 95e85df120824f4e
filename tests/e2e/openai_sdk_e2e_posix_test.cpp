// A client nobody here wrote: the official OpenAI Node SDK, pointed at the real application's
// API, completes a chat request, a streamed chat request and a completion against the test
// engine behind a saved "local" route.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "e2e/support/application_test.h"
#include "fakes/fake_engine.h"
#include "platform/process/process.h"
#include "support/file_text.h"

namespace vellumo::testing {
namespace {

using namespace std::chrono_literals;

// Bounds only the polling in run_sdk_client, which covers the script's three calls together;
// saving the route and starting the application and engine fall outside it.
constexpr auto sdk_deadline = 120s;

class OpenAiSdkTest : public ApplicationTest {
 protected:
  // The application goes first, so it never runs on against an engine that has already been
  // destroyed. The base class resets app_ again, which does nothing on an empty optional, and
  // prints the application's output if the test failed.
  void TearDown() override {
    app_.reset();
    engine_.reset();
    ApplicationTest::TearDown();
  }

  // Runs the SDK script against the API; answers its exit status, its output in `output`.
  std::optional<platform::ExitStatus> run_sdk_client(std::string& output) {
    const std::filesystem::path output_file = root() / "sdk-output.txt";
    platform::ProcessSpec spec{.program = "node"};
    spec.args = {std::string(VELLUMO_OPENAI_SDK_DIR) + "/sdk_client.mjs",
                 "http://127.0.0.1:" + std::to_string(api_port) + "/v1"};
    spec.working_dir = VELLUMO_OPENAI_SDK_DIR;
    spec.stdout_mode = platform::StreamMode::file;
    // Both streams share one file, so an error the script prints appears in the failure messages.
    // The JSON answers may then have other text between them, which json_lines skips.
    spec.stderr_mode = platform::StreamMode::file;
    spec.stdout_file = output_file;
    spec.stderr_file = output_file;
    auto child = platform::spawn_process(spec);
    if (!child) {
      ADD_FAILURE() << "Cannot start node: " << child.error();
      return std::nullopt;
    }
    std::optional<platform::ExitStatus> status;
    const auto until = std::chrono::steady_clock::now() + sdk_deadline;
    // Two levels of result: a failed try_wait ends the loop at once, while a successful one
    // holding no status means node is still running and is polled again after a pause.
    while (!status && std::chrono::steady_clock::now() < until) {
      auto polled = (*child)->try_wait();
      if (!polled) break;
      status = *polled;
      if (!status) std::this_thread::sleep_for(poll_interval);
    }
    // Reached with no status after the deadline or a failed poll. The whole process tree is
    // killed, then waited for, before the output file is read below.
    if (!status) {
      (void)(*child)->kill_tree();
      (void)(*child)->wait();
    }
    // Read on the timeout path too, so the caller can show how far the script got.
    output = read_text(output_file).value_or("");
    return status;
  }

  std::optional<FakeEngine> engine_;
};

// Keeps the lines that parse as JSON, in order, and drops the rest, empty lines included:
// "{}\nwarning\n[1]" gives two values, {} and [1]. A last line without a newline still counts.
std::vector<nlohmann::json> json_lines(const std::string& text) {
  std::vector<nlohmann::json> lines;
  std::size_t at = 0;
  while (at < text.size()) {
    const auto end = text.find('\n', at);
    // With exceptions switched off, bad text gives a discarded value instead of a throw. On the
    // last line end is npos, so the length is huge and substr cuts it at the end of the text.
    auto line = nlohmann::json::parse(text.substr(at, end - at), nullptr, false);
    if (!line.is_discarded()) lines.push_back(std::move(line));
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return lines;
}

TEST_F(OpenAiSdkTest, CompletesChatStreamedChatAndCompletion) {
  ASSERT_TRUE(std::filesystem::exists(std::filesystem::path(VELLUMO_OPENAI_SDK_DIR) /
                                      "node_modules" / "openai"))
      << "the SDK is not installed: run scripts/bootstrap";
  save_local_engine_route();
  ASSERT_NO_FATAL_FAILURE(wait_for_engine_port_free());
  // The application picks its engine port at start-up, so the engine comes after it: a busy
  // port would move the application to the next one.
  start_application();
  // Any answer will do here, because the engine is not up yet; this wait only shows that the API
  // is listening. The wait after the engine's start is the one that requires status "ok".
  ASSERT_TRUE(wait_for_health([](const nlohmann::json&) { return true; }));
  auto engine = FakeEngine::start({}, {"--port", std::to_string(engine_port)});
  ASSERT_TRUE(engine) << engine.error();
  engine_.emplace(std::move(*engine));
  ASSERT_TRUE(wait_for_health(
      [](const nlohmann::json& body) { return body.value("status", "") == "ok"; }));

  std::string output;
  const auto status = run_sdk_client(output);
  ASSERT_TRUE(status) << "the SDK client did not finish in time:\n" << output;
  ASSERT_EQ(platform::describe_exit(*status), "exit code: 0") << output;

  const auto lines = json_lines(output);
  ASSERT_EQ(lines.size(), 3u) << output;
  EXPECT_EQ(lines[0].value("call", ""), "chat");
  EXPECT_FALSE(lines[0].value("content", "").empty()) << output;
  EXPECT_EQ(lines[1].value("call", ""), "stream");
  EXPECT_FALSE(lines[1].value("content", "").empty()) << output;
  // More than one chunk shows that the answer came in pieces; a stream delivered as a single chunk
  // fails here.
  EXPECT_GT(lines[1].value("chunks", 0), 1);
  EXPECT_EQ(lines[2].value("call", ""), "completion");
  EXPECT_FALSE(lines[2].value("text", "").empty()) << output;

  std::vector<std::string> targets;
  // Health probes are left out because their number depends on timing. The other targets must
  // match exactly and in order, with the chat path twice, for the plain and the streamed call.
  for (const auto& request : engine_->requests()) {
    if (request.target != "/health") targets.push_back(request.target);
  }
  EXPECT_EQ(targets, (std::vector<std::string>{"/v1/chat/completions", "/v1/chat/completions",
                                               "/v1/completions"}));
}

}  // namespace
}  // namespace vellumo::testing
