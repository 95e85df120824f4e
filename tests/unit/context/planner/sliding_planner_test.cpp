// The sliding planner over real loopback HTTP, with the test engine as the exact counter (one
// token per 4 bytes of text), and real archive and disk recall folders.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "context/planner/sliding_planner.h"
#include "context/recall/disk_recall_commit.h"
#include "fakes/scripted_http_server.h"
#include "unit/context/count_test_fixture.h"

namespace vellumo::context {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

constexpr char kScope[] = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

json message(const std::string& role, std::string content) {
  return {{"role", role}, {"content", std::move(content)}};
}

// The start, `batches` completed tool batches of 900-byte results, eight short answers: one
// user turn that window selection cannot shorten and no tool output worth an excerpt.
json one_turn_of_tool_batches(int batches) {
  json messages = json::array({message("user", "Go through the files.")});
  for (int i = 0; i < batches; ++i) {
    const std::string id = "call-" + std::to_string(i);
    messages.push_back(
        {{"role", "assistant"},
         {"content", nullptr},
         {"tool_calls", json::array({{{"id", id},
                                      {"type", "function"},
                                      {"function", {{"name", "read"}, {"arguments", "{}"}}}}})}});
    messages.push_back(
        {{"role", "tool"}, {"tool_call_id", id}, {"content", std::string(900, 'o')}});
  }
  for (int i = 0; i < 8; ++i) messages.push_back(message("assistant", "Done " + std::to_string(i)));
  return {{"messages", messages}, {"model", "local-model"}};
}

std::size_t files_in(const fs::path& folder) {
  if (!fs::exists(folder)) return 0;
  std::size_t files = 0;
  for (const auto& entry : fs::directory_iterator(folder)) files += entry.is_regular_file() ? 1 : 0;
  return files;
}

// A message of 250 tokens.
json long_message(const std::string& role, int turn) {
  return message(role, std::string(996, static_cast<char>('a' + turn % 26)) + " t" +
                           std::to_string(turn) + ".");
}

// `turns` user/assistant pairs of 500 tokens, then the latest user question.
json conversation(int turns) {
  json messages = json::array();
  for (int turn = 0; turn < turns; ++turn) {
    messages.push_back(long_message("user", turn));
    messages.push_back(long_message("assistant", turn));
  }
  messages.push_back(message("user", "What next?"));
  return {{"messages", messages}, {"model", "local-model"}};
}

class SlidingPlannerTest : public CountTest {
 protected:
  void SetUp() override {
    CountTest::SetUp();
    start_engine({});
    folder_ = fs::path(::testing::TempDir()) /
              ("sliding-planner-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder_);
  }
  void TearDown() override {
    fs::remove_all(folder_);
    CountTest::TearDown();
  }

  // A coding-scope job (harness recall with the conversation key) for `request`.
  SlidingJob job(json request, std::uint32_t budget, std::uint32_t output) {
    SlidingJob job;
    job.runtime = executor();
    job.count_url = engine_url(kChatPath);
    job.archive_dir = folder_ / "sliding-archive";
    job.disk_recall_dir = job.archive_dir / "sliding-session-recall";
    job.original_body = request.dump();
    job.scope = kScope;
    request["max_tokens"] = output;
    job.request = std::move(request);
    job.client = shared_client();
    job.prior_plans = prior_plans_;
    job.token_budget = budget;
    job.output_target = output;
    job.client_output = output;
    job.recall_planning = job.coding_scope = true;
    job.recall_mode = job.recall_capable = job.harness_recall = true;
    return job;
  }

  // The same job in "disk-recall" mode: a scope, but no harness and no coding scope.
  SlidingJob disk_recall_job(json request, std::uint32_t budget, std::uint32_t output) {
    SlidingJob plain = job(std::move(request), budget, output);
    plain.recall_planning = plain.coding_scope = plain.harness_recall = false;
    return plain;
  }

  // A coding-scope job for one user message with an image, which fits.
  SlidingJob job_with_an_image() {
    const json image = {{"type", "image_url"},
                        {"image_url", {{"url", "data:image/png;base64,AAAA"}}}};
    const json request = {
        {"messages",
         json::array({{{"role", "user"},
                       {"content", json::array({{{"type", "text"}, {"text", "see"}}, image})}}})},
        {"model", "local-model"}};
    SlidingJob with_images = job(request, 65536, 16384);
    with_images.has_images = true;
    return with_images;
  }

  // Stores one turn that names src/recall_target.cpp, with `bytes` of answer, for kScope.
  void store_recall_turn(std::size_t bytes) {
    const std::vector<IndexedMessage> turn = {
        {0, message("user", "Please read src/recall_target.cpp")},
        {1, message("assistant", "It holds " + std::string(bytes, 'z'))}};
    auto committed =
        commit_disk_recall(folder_ / "sliding-archive" / "sliding-session-recall", kScope, turn);
    ASSERT_TRUE(committed) << committed.error();
  }

  fs::path recall_dir() const { return folder_ / "sliding-archive" / "sliding-session-recall"; }

  static json asking_for_the_turn() {
    return {{"messages", json::array({message("user", "What did src/recall_target.cpp hold?")})},
            {"model", "local-model"}};
  }

  std::shared_ptr<GuardedPriorPlans> prior_plans_ =
      std::make_shared<GuardedPriorPlans>("Prior plan cache lock failed");
  fs::path folder_;
};

TEST_F(SlidingPlannerTest, ANextRequestExtendingTheLastOneKeepsTheSameEvictionSet) {
  const json first = conversation(8);
  auto planned = run_sliding_planner(job(first, 20000, 16384));
  ASSERT_TRUE(planned) << planned.error();
  EXPECT_EQ(planned->evicted, 6u);
  EXPECT_FALSE(planned->stable_eviction_set);
  EXPECT_TRUE(planned->archive_id);

  json extended = first;
  extended["messages"].push_back(message("assistant", "Done."));
  extended["messages"].push_back(message("user", "And then?"));
  auto next = run_sliding_planner(job(extended, 20000, 16384));
  ASSERT_TRUE(next) << next.error();
  EXPECT_EQ(next->evicted, 6u);
  EXPECT_TRUE(next->stable_eviction_set);

  json changed = extended;
  changed["messages"][0]["content"] = "A different start.";
  auto other = run_sliding_planner(job(changed, 20000, 16384));
  ASSERT_TRUE(other) << other.error();
  EXPECT_FALSE(other->stable_eviction_set);
}

TEST_F(SlidingPlannerTest, EvidenceThatFitsIsPlacedBeforeTheLatestQuestion) {
  store_recall_turn(100);
  auto planned = run_sliding_planner(disk_recall_job(asking_for_the_turn(), 65536, 16384));
  ASSERT_TRUE(planned) << planned.error();
  EXPECT_EQ(planned->disk_recalled_turns, 1u);
  EXPECT_EQ(planned->disk_recall_deferred, 0u);
  const std::string content = planned->request["messages"].back()["content"];
  EXPECT_NE(content.find("zzzz"), std::string::npos) << content;
  EXPECT_TRUE(content.ends_with("What did src/recall_target.cpp hold?")) << content;
  EXPECT_GT(planned->input_tokens_after, planned->input_tokens_before);
  EXPECT_EQ(planned->output_tokens, 16384u);
}

TEST_F(SlidingPlannerTest, OversizedEvidenceIsDeferredBehindTheNoticeInHarnessMode) {
  store_recall_turn(16000);
  auto planned = run_sliding_planner(job(asking_for_the_turn(), 4000, 2048));
  ASSERT_TRUE(planned) << planned.error();
  EXPECT_EQ(planned->disk_recalled_turns, 0u);
  EXPECT_EQ(planned->disk_recall_deferred, 1u);
  const std::string content = planned->request["messages"].back()["content"];
  EXPECT_TRUE(
      content.starts_with("[Historical archive contains matching evidence that exceeds "
                          "the current working budget."))
      << content;
  EXPECT_TRUE(content.ends_with("[Current user request]\nWhat did src/recall_target.cpp hold?"))
      << content;
  EXPECT_EQ(content.find("zzzz"), std::string::npos);
}

TEST_F(SlidingPlannerTest, OversizedEvidenceCannotFitSafelyOutsideHarnessMode) {
  store_recall_turn(16000);
  auto planned = run_sliding_planner(disk_recall_job(asking_for_the_turn(), 4000, 2048));
  ASSERT_FALSE(planned);
  EXPECT_EQ(planned.error(), "Recalled evidence cannot fit safely: NoRoom");
}

TEST_F(SlidingPlannerTest, ABatchOfArchivedTurnsIsCommittedToDiskRecallForTheNextRequest) {
  json first = conversation(8);
  first["messages"][4]["content"] = "Look at src/recall_target.cpp " + std::string(970, 'c');
  auto planned = run_sliding_planner(disk_recall_job(first, 20000, 16384));
  ASSERT_TRUE(planned) << planned.error();
  ASSERT_EQ(planned->evicted, 6u);
  EXPECT_FALSE(planned->batch_recovery);

  auto recalled = run_sliding_planner(disk_recall_job(asking_for_the_turn(), 65536, 16384));
  ASSERT_TRUE(recalled) << recalled.error();
  EXPECT_EQ(recalled->disk_recalled_turns, 1u);
}

TEST_F(SlidingPlannerTest, ARequestWithImagesIsArchivedEvenWhenNothingLeftTheWindow) {
  auto planned = run_sliding_planner(job_with_an_image());
  ASSERT_TRUE(planned) << planned.error();
  EXPECT_EQ(planned->evicted, 0u);
  ASSERT_TRUE(planned->archive_id);
  std::ifstream in(folder_ / "sliding-archive" / (*planned->archive_id + ".json"));
  ASSERT_TRUE(in);
  EXPECT_EQ(json::parse(in)["schema"], 2);
}

TEST_F(SlidingPlannerTest, ACancelledRunCountsNothingAndWritesNoFile) {
  SlidingJob cancelled = job(conversation(8), 20000, 16384);
  auto flag = std::make_shared<std::atomic<bool>>(true);
  cancelled.cancel = flag;
  auto planned = run_sliding_planner(std::move(cancelled));
  ASSERT_FALSE(planned);
  EXPECT_TRUE(planned.error().starts_with("Sliding rejected: Sliding(Cancelled); "))
      << planned.error();
  EXPECT_FALSE(fs::exists(folder_ / "sliding-archive"));
}

TEST_F(SlidingPlannerTest, ACancelAfterTheLastCountStopsTheRunBeforeTheArchiveIsWritten) {
  namespace http = boost::beast::http;
  vellumo::testing::ScriptedHttpServer counter(
      {{{http::verb::post, kChatPath}, {vellumo::testing::json_answer({{"input_tokens", 40}})}}});
  // With images the plan is archived even though it fits whole with one count.
  SlidingJob with_images = job_with_an_image();
  with_images.count_url =
      "http://127.0.0.1:" + std::to_string(counter.port()) + std::string(kChatPath);
  auto flag = std::make_shared<std::atomic<bool>>(false);
  with_images.cancel = flag;

  counter.hold(http::verb::post, kChatPath);
  auto planned = std::async(std::launch::async, [job = std::move(with_images)]() mutable {
    return run_sliding_planner(std::move(job));
  });
  ASSERT_TRUE(counter.wait_for_requests(1));
  flag->store(true);
  counter.release(http::verb::post, kChatPath);
  const auto outcome = planned.get();

  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(), "Sliding cancelled by local operator");
  EXPECT_EQ(counter.requests().size(), 1u);
  EXPECT_FALSE(fs::exists(folder_ / "sliding-archive"));
}

TEST_F(SlidingPlannerTest, ABatchRecoveryCommitsNothingToDiskRecall) {
  // About 3100 tokens: no room for 1000 of output in 4000 until batches are archived.
  auto planned = run_sliding_planner(job(one_turn_of_tool_batches(12), 4000, 1000));
  ASSERT_TRUE(planned) << planned.error();
  EXPECT_TRUE(planned->batch_recovery);
  EXPECT_GT(planned->evicted, 0u);
  EXPECT_TRUE(planned->archive_id);
  EXPECT_EQ(files_in(folder_ / "sliding-archive"), 1u);
  EXPECT_EQ(files_in(recall_dir()), 0u);
}

TEST_F(SlidingPlannerTest, RecalledEvidenceCannotFitAPlanWithoutOutputReserve) {
  // The first request's batch recovery is the prior plan that the next one repeats with no
  // output reserve at all (its budget leaves less than the 1024 margin beside the whole
  // request, so the compact window applies); the next one asks for a stored turn.
  const json first = one_turn_of_tool_batches(20);
  auto planned = run_sliding_planner(job(first, 6000, 1000));
  ASSERT_TRUE(planned) << planned.error();
  ASSERT_TRUE(planned->batch_recovery);
  store_recall_turn(100);
  json next = first;
  next["messages"].push_back(message("user", "What did src/recall_target.cpp hold?"));
  auto recalled = run_sliding_planner(job(next, 5500, 0));
  ASSERT_FALSE(recalled);
  EXPECT_EQ(recalled.error(), "Recalled evidence cannot fit safely: InvalidLimit");
}

}  // namespace
}  // namespace vellumo::context
