// The real application's continuity routes on 127.0.0.1:11435 with a fresh data folder: a task's
// whole life over HTTP with the refusals an agent can meet, and checkpoints acknowledged while
// the application is SIGKILLed all found in their files after a restart.
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "e2e/support/application_test.h"
#include "fakes/loopback_client.h"
#include "support/eventually.h"
#include "support/file_text.h"

namespace vellumo::testing {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

// Creation posts to this path itself; task_path() builds the addresses of single tasks beneath it.
constexpr char kTasks[] = "/v1/vellumo/continuity/tasks";

// The helpers that talk HTTP are static and keep no state, so each call is its own exchange with
// whatever application is listening on api_port, including one started again within a test.
class ContinuityRoutesE2eTest : public ApplicationTest {
 protected:
  // A failed ASSERT returns from this method only, so callers wrap it in ASSERT_NO_FATAL_FAILURE
  // to stop the test as well.
  void start() {
    start_application();
    ASSERT_TRUE(wait_for_health([](const json&) { return true; }));
  }

  // Lets a test compare what the API answers with what is really on disk.
  fs::path task_file(const std::string& id) const {
    return local_app_data() / "Vellumo" / "agent-continuity" / (id + ".json");
  }

  static HttpAnswer post(const std::string& target, const std::string& body,
                         const std::string& content_type = "application/json") {
    HttpCall call{.method = "POST", .target = target, .body = body};
    // An empty `content_type` sends no such header at all, as the body-less cancel calls need.
    if (!content_type.empty()) {
      call.headers.push_back({"Content-Type", content_type});
    }
    return http_exchange(api_port, call);
  }
  static HttpAnswer get(const std::string& target) {
    return http_exchange(api_port, {.target = target});
  }
  // With id "a" and operation "claim" this gives "/v1/vellumo/continuity/tasks/a/claim"; without
  // an operation there is no trailing slash.
  static std::string task_path(const std::string& id, const std::string& operation = "") {
    return std::string(kTasks) + "/" + id + (operation.empty() ? "" : "/" + operation);
  }
  // A created task's id; fails the test unless creation answered 200.
  static std::string create() {
    const auto created = post(kTasks, R"({"profile":"p","workspace":"/w","objective":"o"})");
    EXPECT_EQ(created.status, 200u) << created.body;
    return json::parse(created.body).value("task_id", "");
  }
  // For claims that must succeed; a claim expected to be refused is posted directly, since this
  // one records a failure for anything but 200.
  static json claim(const std::string& id, const std::string& worker) {
    const auto claimed = post(task_path(id, "claim"), json{{"worker_id", worker}}.dump());
    EXPECT_EQ(claimed.status, 200u) << claimed.body;
    return json::parse(claimed.body);
  }
  // The worker is fixed to "w1", so the task must have been claimed under that name. The answer is
  // returned unchecked, which lets callers examine refusals too.
  static HttpAnswer checkpoint(const std::string& id, std::uint64_t fence, const json& effects,
                               const std::string& summary = "s") {
    return post(task_path(id, "checkpoint"), json{{"worker_id", "w1"},
                                                  {"fence", fence},
                                                  {"next_action", "n"},
                                                  {"summary", summary},
                                                  {"effects", effects}}
                                                 .dump());
  }
};

TEST_F(ContinuityRoutesE2eTest, CarriesATaskThroughItsLifeAndRefusesWhatBreaksTheRules) {
  ASSERT_NO_FATAL_FAILURE(start());
  const auto fresh = get("/v1/vellumo/continuity/recoverable");
  EXPECT_EQ(fresh.status, 200u);
  EXPECT_EQ(fresh.body, R"({"data":[]})");

  const auto created = post(kTasks, R"({"profile":"p","workspace":"/w","objective":"o"})");
  ASSERT_EQ(created.status, 200u) << created.body;
  // Compared as raw text because parsing would hide the order of the keys; the fields needed later
  // are read from the parsed body.
  EXPECT_TRUE(created.body.starts_with(
      R"({"acceptance_criteria":[],"auto_resume":false,"blocked_reason":null,)"))
      << created.body;
  EXPECT_EQ(created.header("Content-Type"), "application/json");
  const auto task = json::parse(created.body);
  const std::string id = task["task_id"];
  EXPECT_EQ(task["status"], "queued");
  EXPECT_EQ(task["fence"], 0);

  const auto claimed = claim(id, "w1");
  // The claim raises the fence from 0 to 1, the value that the following calls of this worker must
  // send.
  EXPECT_EQ(claimed["fence"], 1);
  const auto taken = post(task_path(id, "claim"), R"({"worker_id":"w2"})");
  EXPECT_EQ(taken.status, 409u);
  EXPECT_EQ(taken.body, R"({"error":"Task already claimed by another worker"})");

  // This recorded effect is what the next two refusals rest on: one checkpoint leaves it out, and
  // the completion finds it still only planned.
  const json planned = json::array({{{"key", "deploy"}, {"status", "planned"}}});
  EXPECT_EQ(checkpoint(id, 1, planned).status, 200u);
  const auto dropped = checkpoint(id, 1, json::array());
  EXPECT_EQ(dropped.status, 409u);
  EXPECT_EQ(dropped.body, R"({"error":"Checkpoint omits a previously recorded effect"})");
  const auto unreconciled = post(task_path(id, "complete"),
                                 R"({"worker_id":"w1","fence":1,"verification_evidence":"e"})");
  EXPECT_EQ(unreconciled.status, 409u);
  EXPECT_EQ(unreconciled.body, R"({"error":"Unreconciled external effects prevent completion"})");

  // The body has the wrong shape and also names a worker that holds no claim; 422 shows that the
  // shape is judged first. Column 17 is the closing brace of the 17-character body.
  const auto missing_fence = post(task_path(id, "handoff"), R"({"worker_id":"w"})");
  EXPECT_EQ(missing_fence.status, 422u);
  EXPECT_EQ(missing_fence.body,
            "Failed to deserialize the JSON body into the target type: missing field `fence` at "
            "line 1 column 17");
  // Unlike completion, a handoff is accepted while "deploy" is still planned.
  const auto handed = post(task_path(id, "handoff"), R"({"worker_id":"w1","fence":1})");
  ASSERT_EQ(handed.status, 200u) << handed.body;
  EXPECT_EQ(json::parse(handed.body)["status"], "ready");
  EXPECT_EQ(json::parse(handed.body)["generation"], 1);

  // A page in a browser cannot fire the body-less cancel.
  const auto before = read_text(task_file(id));
  const auto foreign = http_exchange(api_port, {.method = "POST",
                                                .target = task_path(id, "cancel"),
                                                .headers = {{"Origin", "http://evil.example"}}});
  EXPECT_EQ(foreign.status, 403u);
  // The status code alone would not show that the refused call left the task untouched, so the
  // file is compared as well.
  EXPECT_EQ(read_text(task_file(id)), before);
  // The same call without the Origin header succeeds, which pins the 403 above on that header and
  // not on the missing body.
  const auto cancelled = post(task_path(id, "cancel"), "", "");
  EXPECT_EQ(cancelled.status, 200u);
  EXPECT_EQ(json::parse(cancelled.body)["status"], "cancelled");

  // A second task is needed because the first is now cancelled. It records no effects, so nothing
  // stands in the way of its completion.
  const auto done = create();
  const auto fence = claim(done, "w1")["fence"].get<std::uint64_t>();
  EXPECT_EQ(post(task_path(done, "complete"),
                 json{{"worker_id", "w1"}, {"fence", fence}, {"verification_evidence", "e"}}.dump())
                .status,
            200u);
  const auto late = post(task_path(done, "cancel"), "", "");
  EXPECT_EQ(late.status, 409u);
  EXPECT_EQ(late.body, R"({"error":"Cannot cancel a completed task"})");

  // The two ids separate the refusals: "a.b" is not acceptable as an id and gives 400, while
  // "task-unknown" is well formed but names no task and gives 404.
  EXPECT_EQ(get(task_path("a.b")).status, 400u);
  EXPECT_EQ(get(task_path("a.b")).body, R"({"error":"Invalid task ID"})");
  EXPECT_EQ(get(task_path("task-unknown")).status, 404u);
  EXPECT_EQ(get(task_path("task-unknown")).body, R"({"error":"Task not found"})");
  const auto as_text = post(task_path(done, "claim"), R"({"worker_id":"w"})", "text/plain");
  EXPECT_EQ(as_text.status, 415u);
  EXPECT_EQ(as_text.body, "Expected request with `Content-Type: application/json`");

  // The announced length is 256 MiB plus one byte (268435456 + 1) and no body follows, so the
  // refusal has to come from the header alone.
  const auto oversized = raw_exchange(
      api_port, "POST " + task_path(done, "claim") +
                    " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                    "Content-Length: 268435457\r\nConnection: close\r\n\r\n");
  EXPECT_TRUE(oversized.starts_with("HTTP/1.1 413")) << oversized;
  EXPECT_NE(oversized.find("Failed to buffer the request body"), std::string::npos);

  const auto status = get("/v1/vellumo/continuity/supervisor/status");
  EXPECT_EQ(status.status, 200u);
  EXPECT_EQ(json::parse(status.body)["message"],
            "Supervisor is opt-in; only safely handed-off tasks are eligible.");
  // The expected figures fit together: 65536 - 4096 - 6553 = 54887, and three quarters of that,
  // rounded down, is 41165. The 10000 prompt tokens lie below that trigger, hence "continue".
  const auto budget = post("/v1/vellumo/continuity/context-budget", R"({"prompt_tokens":10000})");
  EXPECT_EQ(budget.status, 200u);
  EXPECT_EQ(budget.body, R"({"action":"continue","available_prompt_tokens":54887,)"
                         R"("checkpoint_trigger_tokens":41165,"prompt_tokens":10000,)"
                         R"("reserved_output_tokens":4096,"safety_headroom_tokens":6553,)"
                         R"("worker_context_tokens":65536})");
}

// Checkpoints of one claimed task sent one after another until the application stops
// answering; remembers the revision of the last one answered 200.
class CheckpointLoop {
 public:
  explicit CheckpointLoop(std::string id)
      : id_(std::move(id)), thread_([this] {
          for (int i = 0;; ++i) {
            try {
              const auto answer = checkpoint_call(i);
              if (answer.status != 200u) return;
              // Stored only after a 200 has been read, so the value never runs ahead of what the
              // application has acknowledged.
              acknowledged_ = json::parse(answer.body)["revision"].get<std::uint64_t>();
            } catch (const std::exception&) {
              // An exchange cut off by the kill ends up here; an exception leaving the thread's
              // function would terminate the whole test program.
              return;
            }
          }
        }) {}
  // Covers a test that returns before finish(). The join ends only once the application stops
  // answering, so the application must be stopped before a loop is destroyed.
  ~CheckpointLoop() {
    if (thread_.joinable()) thread_.join();
  }
  // The thread captures `this`, so the object must stay at its address; deleting the copies also
  // leaves it without a move.
  CheckpointLoop(const CheckpointLoop&) = delete;
  CheckpointLoop& operator=(const CheckpointLoop&) = delete;

  std::uint64_t acknowledged() const { return acknowledged_; }
  // Waits for the loop to end (at its first failed exchange): the last revision acknowledged.
  std::uint64_t finish() {
    // To be called once: a second join on the same thread throws.
    thread_.join();
    return acknowledged_;
  }

 private:
  HttpAnswer checkpoint_call(int i) const {
    // Fence 1 is right only for a task claimed once since its creation. No effects are sent, which
    // is accepted because none were recorded earlier.
    const json body = {{"worker_id", "w1"},
                       {"fence", 1},
                       {"next_action", "n"},
                       {"summary", "step " + std::to_string(i)}};
    return http_exchange(api_port, {.method = "POST",
                                    .target = std::string(kTasks) + "/" + id_ + "/checkpoint",
                                    .body = body.dump(),
                                    .headers = {{"Content-Type", "application/json"}}});
  }

  const std::string id_;
  std::atomic<std::uint64_t> acknowledged_{0};
  // Declared last so that `id_` and `acknowledged_` are initialised before the thread that uses
  // them starts.
  std::thread thread_;
};

TEST_F(ContinuityRoutesE2eTest, EveryAcknowledgedCheckpointSurvivesAKill) {
  ASSERT_NO_FATAL_FAILURE(start());
  std::vector<std::string> ids;
  // Several tasks written at the same time make it likely that the kill lands in the middle of
  // some write.
  for (int i = 0; i < 8; ++i) {
    ids.push_back(create());
    claim(ids.back(), "w1");
  }
  std::vector<std::uint64_t> acknowledged;
  {
    std::vector<std::unique_ptr<CheckpointLoop>> loops;
    for (const auto& id : ids) {
      // Held by pointer because the loops cannot be moved when the vector grows.
      loops.push_back(std::make_unique<CheckpointLoop>(id));
    }
    // Killed while every loop is writing: each has had a few checkpoints acknowledged.
    EXPECT_TRUE(eventually([&] {
      return std::ranges::all_of(loops, [](const auto& loop) { return loop->acknowledged() > 5; });
    }));
    // SIGKILL cannot be caught, so the application gets no chance to write anything out on its way
    // down.
    app_->send_signal(SIGKILL);
    ASSERT_TRUE(app_->wait_for_exit(exit_deadline));
    for (auto& loop : loops) {
      // Collected in the order of `ids`, so acknowledged[i] belongs to ids[i] below.
      acknowledged.push_back(loop->finish());
    }
  }
  ASSERT_NO_FATAL_FAILURE(start());
  for (std::size_t i = 0; i < ids.size(); ++i) {
    const auto stored = get(task_path(ids[i]));
    ASSERT_EQ(stored.status, 200u) << ids[i] << ": " << stored.body;
    const auto file = json::parse(read_text(task_file(ids[i])).value_or("null"));
    // At least, not equal: a checkpoint may reach the file while its answer is lost to the kill.
    // With 9 acknowledged, a file at 10 passes and one at 8 means a lost checkpoint.
    EXPECT_GE(file.value("revision", std::uint64_t{0}), acknowledged[i]) << ids[i];
    // The restarted application must also serve the very revision that the file holds.
    EXPECT_EQ(json::parse(stored.body)["revision"], file["revision"]);
  }
}

}  // namespace
}  // namespace vellumo::testing
