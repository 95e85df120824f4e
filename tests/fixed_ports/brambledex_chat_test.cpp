// A BrambleDex chat request on its whole road against the runner's double on its fixed address:
// the language policy in the system message the runner receives, with and without sliding, and
// the progress a waiting non-streaming request reads from the runner's log.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "brambledex_chat_fixture.h"
#include "core/records/language_policy.h"
#include "support/eventually.h"

namespace vellumo::chat {
namespace {

namespace http = boost::beast::http;
using api::testing::Reply;
using nlohmann::json;
using testing::BrambleDexChatFixture;
using testing::kChatBody;
using vellumo::testing::eventually;

// The instruction of the policy {reasoning "en", response "th"}.
constexpr char kEnglishReasoningThaiAnswers[] =
    "When reasoning is enabled, write user-visible reasoning text in English.\n"
    "Use Thai (ภาษาไทย) for natural-language final answers.\n"
    "Do not enable reasoning when it is disabled. Preserve exact-output requirements, source "
    "code, identifiers, commands, paths, technical terms, tool names, JSON keys and tool "
    "arguments. Follow the existing tool protocol and schema strictly.";

// Drives chat requests against the runner's double and plays the runner's log by hand. Tests
// append JSON lines to the file, the server under test picks them up while a request waits, and
// await_message polls the inference log for the entry that results.
class BrambleDexChatTest : public BrambleDexChatFixture {
 public:
  void SetUp() override {
    BrambleDexChatFixture::SetUp();
    // A failed ASSERT in the base leaves only the base's SetUp, so without this check the setup
    // would go on with a half-built fixture.
    if (HasFatalFailure()) {
      return;
    }
    std::filesystem::create_directories(runner_log().parent_path());
    // The log exists before the first request and already holds a line that is not JSON, so
    // progress lines always follow other content.
    append_to_runner_log("runner started\n");
  }

  Timing server_timing() const override {
    Timing timing;
    // A short tick makes appended log lines show up quickly; the tests wait for entries and do not
    // measure this time.
    timing.upstream_progress_tick = std::chrono::milliseconds{10};
    return timing;
  }

  std::filesystem::path runner_log() const {
    return local_app_data() / "Vellumo" / "brambledex-managed.log";
  }

  void append_to_runner_log(const std::string& lines) const {
    // The temporary stream closes at the end of the statement, so the lines are in the file when
    // the call returns.
    std::ofstream(runner_log(), std::ios::binary | std::ios::app) << lines;
  }

  // Token counts go to a longer path and are not among these, so one body means the runner was
  // asked for one answer.
  std::vector<json> runner_chat_bodies() const {
    std::vector<json> bodies;
    for (const auto& request : runner_.server().requests_to("/v1/chat/completions")) {
      bodies.push_back(json::parse(request.body));
    }
    return bodies;
  }

  // The entry of `stage` once its message is `message`.
  std::optional<core::InferenceLogEntry> await_message(const std::string& stage,
                                                       const std::string& message) {
    // Stays empty when the entry does not come in time; callers test this instead of the result of
    // `eventually`.
    std::optional<core::InferenceLogEntry> found;
    eventually([&] {
      for (auto& entry : log_entries()) {
        if (entry.stage == stage && entry.message == message) {
          found = std::move(entry);
          return true;
        }
      }
      return false;
    });
    return found;
  }
};

TEST_F(BrambleDexChatTest, TheLanguagePolicyLeadsTheMessagesTheRunnerReceives) {
  ASSERT_TRUE(state_->language_policy.set(LanguagePolicy{Language::en, Language::th}));
  const Reply reply = call("chat/completions");

  ASSERT_EQ(reply.result(), http::status::ok) << reply.body();
  const auto bodies = runner_chat_bodies();
  ASSERT_EQ(bodies.size(), 1U);
  const json& messages = bodies[0]["messages"];
  // The policy's system message plus the single message of kChatBody. The client's message must
  // arrive unchanged in second place.
  ASSERT_EQ(messages.size(), 2U) << messages.dump();
  EXPECT_EQ(messages[0]["role"], "system");
  EXPECT_EQ(messages[0]["content"], kEnglishReasoningThaiAnswers);
  EXPECT_EQ(messages[1], json::parse(kChatBody)["messages"][0]);
}

TEST_F(BrambleDexChatTest, ASlidingRequestIsPlannedAndSentWithTheLanguagePolicyOnce) {
  // The managed tokenizer's identity: a 64-hex credential on the runner's fixed port.
  ASSERT_TRUE(state_->backend_config.set(
      core::BackendConfig{.mode = core::BackendMode::brambledex,
                          .base_url = vellumo::testing::kBrambleDexRunnerBase,
                          .api_key = std::string(64, 'a'),
                          .model = "brambledex-lab"}));
  ASSERT_TRUE(state_->language_policy.set(LanguagePolicy{Language::en, Language::th}));
  api::testing::Request request = post("chat/completions");
  // This header asks for sliding, so the request is built by hand instead of going through call().
  request.set("x-vellumo-sliding", "archive");
  const Reply reply = api::testing::TestHttpClient(endpoint_).exchange(request);

  ASSERT_EQ(reply.result(), http::status::ok) << reply.body();
  const auto verified = await_entry("req-1", "sliding_context");
  ASSERT_TRUE(verified);
  EXPECT_TRUE(verified->message.starts_with("Sliding verified: ")) << verified->message;
  const json expected = {{"role", "system"}, {"content", kEnglishReasoningThaiAnswers}};
  const auto counts = runner_.server().requests_to("/v1/chat/completions/input_tokens");
  // Without this check the loop below would pass when no count was requested at all.
  ASSERT_FALSE(counts.empty());
  for (const auto& count : counts) {
    // Each count must include the policy message; otherwise the plan would be made for a shorter
    // prompt than the one sent.
    EXPECT_EQ(json::parse(count.body)["messages"][0], expected) << count.body;
  }
  const auto bodies = runner_chat_bodies();
  ASSERT_EQ(bodies.size(), 1U);
  const json& messages = bodies[0]["messages"];
  // Two messages, not three: the policy used for planning was not added a second time on sending.
  ASSERT_EQ(messages.size(), 2U) << messages.dump();
  EXPECT_EQ(messages[0], expected);
  EXPECT_EQ(messages[1], json::parse(kChatBody)["messages"][0]);
}

constexpr char kRunnerStart[] = R"({"event":"brambledex_progress","task":3,"phase":"start"})";
// 400 of 1000 prompt tokens gives the 40% expected below. Of those 400, 100 were reused, which
// leaves 300 evaluated.
constexpr char kRunnerPrefill[] =
    R"({"event":"brambledex_progress","task":3,"phase":"prefill","prompt":1000,)"
    R"("processed":400,"reused":100,"elapsed_ms":1500,"rate":200})";
// The generation message takes `generated` and `decode_rate` (5 tokens, 30.5 tok/s); `rate` still
// describes the prefill.
constexpr char kRunnerDecode[] =
    R"({"event":"brambledex_progress","task":3,"phase":"decode","prompt":1000,)"
    R"("processed":1000,"reused":100,"elapsed_ms":4000,"rate":225.5,"generated":5,)"
    R"("decode_rate":30.5})";

TEST_F(BrambleDexChatTest, AWaitingAnswerShowsTheRunnersPrefillThenGeneration) {
  // The hold must be in place before the request starts, or the double could answer before any
  // progress is read.
  runner_.server().hold(http::verb::post, "/v1/chat/completions");
  // call() blocks until the reply arrives, so it runs on its own thread while this one writes the
  // log.
  auto reply = std::async(std::launch::async, [this] { return call("chat/completions"); });
  // Declared after the future, so the runner is released before the future's end waits.
  struct ReleaseAtEnd {
    vellumo::testing::ScriptedHttpServer& server;
    // Runs on a failed ASSERT too. The destructor of a std::async future waits for its task, which
    // could not end while the answer is held.
    ~ReleaseAtEnd() { server.release(http::verb::post, "/v1/chat/completions"); }
  } release{runner_.server()};
  // The log lines are written only once the runner has the request, so they fall within the time
  // it is waiting.
  ASSERT_TRUE(eventually(
      [this] { return !runner_.server().requests_to("/v1/chat/completions").empty(); }));
  append_to_runner_log(std::string(kRunnerStart) + "\n" + kRunnerPrefill + "\n");

  const auto prefill =
      await_message("prefill", "Engine prefill 40%: 400 tokens ready, 200.0 tok/s");
  ASSERT_TRUE(prefill) << "no prefill entry from the runner's log";
  EXPECT_EQ(prefill->level, core::LogLevel::running);
  EXPECT_EQ(prefill->metrics.prefill_progress_percent, 40.0);
  EXPECT_EQ(prefill->metrics.prefill_processed_tokens, 400U);
  EXPECT_EQ(prefill->metrics.prompt_tokens, 1000U);
  EXPECT_EQ(prefill->metrics.cached_prompt_tokens, 100U);
  EXPECT_EQ(prefill->metrics.evaluated_prompt_tokens, 300U);

  // Appended only after the prefill entry was seen, so the two phases cannot be read in one go
  // with only the later one reported.
  append_to_runner_log(std::string(kRunnerDecode) + "\n");
  EXPECT_TRUE(await_message("generation", "Engine generation: 5 tokens, 30.5 tok/s"));

  // Released here as well as in the destructor, because the get() below needs the answer before
  // the scope ends.
  release.server.release(http::verb::post, "/v1/chat/completions");
  EXPECT_EQ(reply.get().result(), http::status::ok);
}

}  // namespace
}  // namespace vellumo::chat
