// The continuity routes called in-process with the peer a connection would give them: the body
// reader's plain-text refusals before the peer rule, the loopback rule, the error map, the
// supervisor status's count and the context budget's inputs.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/use_future.hpp>

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "agents/continuity/continuity_router.h"
#include "agents/continuity/continuity_store.h"
#include "api/route_table.h"
#include "core/async_runtime.h"
#include "core/runtime_state.h"
#include "support/file_text.h"
#include "support/temp_app_data.h"
#include "support/test_state.h"

namespace vellumo::agents {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using vellumo::testing::read_text;
using vellumo::testing::write_text;

// Drives the continuity router without a socket: call() splits a path, matches it in the route
// table, builds a request with a chosen peer and waits for the handler's coroutine to finish on
// the runtime. The fixture's store is the same object the routes use, so a test can plant tasks,
// damage files or poison the lock behind the routes and then look at the replies. The runtime must
// be running before call() is used, since the waiting test thread does not run the handler itself.
// Replies are mostly compared as exact text, which also pins key order and wording.
constexpr char kLoopbackOnly[] =
    R"({"error":"Continuity API is loopback-only; configure an authenticated client bridge"})";
constexpr char kCreateBody[] = R"({"profile":"p","workspace":"/w","objective":"o"})";

// The defaults describe a JSON POST from a loopback peer, so a test names only what it changes.
struct Call {
  http::verb method = http::verb::post;
  std::string path;
  std::string body;
  std::string content_type = "application/json";  // empty: no Content-Type header
  std::string peer = "127.0.0.1";
};

class ContinuityRoutesTest : public vellumo::testing::TempAppDataTest {
 protected:
  void SetUp() override {
    TempAppDataTest::SetUp();
    // The store is made first because the runtime state is built around it; the router then takes
    // the state, and the threads start once the routes are in place.
    store_ = std::make_shared<ContinuityStore>(folder());
    core::RuntimeStateInit init;
    init.continuity_store = store_;
    state_ = std::make_shared<core::RuntimeState>(vellumo::testing::with_request_queue(init));
    ASSERT_TRUE(routes_.merge(continuity_router(state_, runtime_.blocking_executor())));
    runtime_.start();
  }
  void TearDown() override {
    // The runtime stops before the base fixture's teardown, so handlers are not left running while
    // the test's folder is dealt with.
    runtime_.stop();
    TempAppDataTest::TearDown();
  }

  fs::path folder() const { return root() / "agent-continuity"; }

  api::CompleteResponse call(const Call& call) {
    std::vector<std::string> segments;
    // Starts at 1 to step over the leading slash, so "/v1/vellumo" gives "v1" and "vellumo". The
    // comparison includes the end of the path, so a trailing slash yields a last, empty segment.
    for (std::size_t start = 1; start <= call.path.size();) {
      const auto end = std::min(call.path.find('/', start), call.path.size());
      segments.push_back(call.path.substr(start, end - start));
      start = end + 1;
    }
    auto match = routes_.match(call.method, segments);
    EXPECT_TRUE(match) << call.path;
    api::HttpRequest request{.method = call.method,
                             .path = call.path,
                             .path_params = match->path_params,
                             .body = call.body,
                             .peer = {boost::asio::ip::make_address(call.peer), 50000}};
    // Leaving the header out altogether is a different case from sending an empty one, so an empty
    // string here sets nothing.
    if (!call.content_type.empty()) {
      request.headers.set(http::field::content_type, call.content_type);
    }
    // The handler runs on the runtime's executor while get() blocks this thread; an exception
    // thrown in the coroutine comes out of get() and fails the test.
    auto answer = boost::asio::co_spawn(runtime_.executor(), match->route->handler(request),
                                        boost::asio::use_future)
                      .get();
    // Throws if the route answered with anything other than a complete response, so this helper
    // suits only routes that reply in one piece.
    return std::get<api::CompleteResponse>(std::move(answer));
  }

  std::string create(const std::string& peer = "127.0.0.1") {
    const auto answer =
        call({.path = "/v1/vellumo/continuity/tasks", .body = kCreateBody, .peer = peer});
    EXPECT_EQ(answer.status, http::status::ok) << answer.body;
    // A reply without a task_id gives an empty string, which the loopback test checks for.
    return json::parse(answer.body).value("task_id", "");
  }

  // Stores `task` as its file, bypassing the lifecycle.
  void store(const Task& task) {
    ASSERT_TRUE(store_->locked(true, [&](const HeldStore& held) { return save_task(held, task); }));
  }

  std::vector<std::string> files() const {
    std::vector<std::string> names;
    std::error_code error;
    // The error_code form yields an empty list when the folder cannot be opened, where the other
    // form would throw.
    for (const auto& entry : fs::directory_iterator(folder(), error)) {
      names.push_back(entry.path().filename().string());
    }
    return names;
  }

  // Members are destroyed in reverse order, so the routes, the state and the store go before the
  // runtime they were used on.
  core::AsyncRuntime runtime_{1, 2};
  std::shared_ptr<ContinuityStore> store_;
  std::shared_ptr<core::RuntimeState> state_;
  api::RouteTable routes_;
};

TEST_F(ContinuityRoutesTest, ServesLoopbackPeersAndRefusesEveryOtherWithoutTouchingAFile) {
  // The whole 127.x.x.x range counts as loopback, not just 127.0.0.1.
  for (const std::string peer : {"127.0.0.1", "127.0.0.2", "::1"}) {
    EXPECT_FALSE(create(peer).empty()) << peer;
  }
  const auto task = create();
  const auto path = folder() / (task + ".json");
  const auto before = read_text(path);
  const auto names = files();
  // The first peer is the IPv4 loopback address written in its IPv6-mapped form, and it is refused
  // like a remote one. The last is one above ::1.
  for (const std::string peer : {"::ffff:127.0.0.1", "10.0.0.1", "::2"}) {
    // One call would add a file, one would change the existing task and one only reads, so the
    // comparisons after the loop can reveal a write that slipped past the refusal.
    for (const auto& refused : {
             Call{.path = "/v1/vellumo/continuity/tasks", .body = kCreateBody, .peer = peer},
             Call{.path = "/v1/vellumo/continuity/tasks/" + task + "/cancel", .peer = peer},
             Call{.method = http::verb::get,
             .path = "/v1/vellumo/continuity/recoverable",
             .peer = peer},
         }) {
      const auto answer = call(refused);
      EXPECT_EQ(answer.status, http::status::bad_request) << peer << " " << refused.path;
      EXPECT_EQ(answer.body, kLoopbackOnly);
      EXPECT_EQ(answer.headers[http::field::content_type], "application/json");
    }
  }
  EXPECT_EQ(read_text(path), before);
  EXPECT_EQ(files(), names);
}

// Both the media type and the peer are wrong here. The peer rule would answer 400 with a JSON
// error, so the plain-text 415 shows which check comes first.
TEST_F(ContinuityRoutesTest, ABodyIsReadBeforeThePeerRule) {
  const auto answer = call({.path = "/v1/vellumo/continuity/tasks",
                            .body = kCreateBody,
                            .content_type = "text/plain",
                            .peer = "10.0.0.1"});
  EXPECT_EQ(answer.status, http::status::unsupported_media_type);
  EXPECT_EQ(answer.body, "Expected request with `Content-Type: application/json`");
  EXPECT_EQ(answer.headers[http::field::content_type], "text/plain; charset=utf-8");
}

struct BodyCase {
  std::string content_type;
  std::string body;
  http::status status;
  std::string text;  // the whole body for plain text; empty for a success
};

TEST_F(ContinuityRoutesTest, RefusesBodiesAsPlainTextByTheirFault) {
  const auto task = create();
  // The status tells the kind of fault: 415 for the media type, 400 for text that is not JSON, 422
  // for valid JSON that does not fit the record. In the trailing-characters case the object ends
  // at column 27 and a space follows, so the stray x is at column 29. A fault inside a field puts
  // the field's place before the message, as in "fence: invalid type".
  const std::vector<BodyCase> cases = {
      {"", "{}", http::status::unsupported_media_type,
       "Expected request with `Content-Type: application/json`"},
      {"text/json", "{}", http::status::unsupported_media_type,
       "Expected request with `Content-Type: application/json`"},
      {"application/jsonx", "{}", http::status::unsupported_media_type,
       "Expected request with `Content-Type: application/json`"},
      {"application/json", "{", http::status::bad_request,
       "Failed to parse the request body as JSON: EOF while parsing an object at line 1 column 1"},
      {"application/json", R"({"worker_id":"w","fence":1} x)", http::status::bad_request,
       "Failed to parse the request body as JSON: trailing characters at line 1 column 29"},
      {"application/json", R"({"worker_id":"w"})", http::status::unprocessable_entity,
       "Failed to deserialize the JSON body into the target type: missing field `fence` at "
       "line 1 column 17"},
      {"application/json", R"({"worker_id":"w","fence":"1"})", http::status::unprocessable_entity,
       "Failed to deserialize the JSON body into the target type: fence: invalid type: string "
       "\"1\", expected u64 at line 1 column 28"},
      // Any JSON media type passes the reader and reaches the store: no lease yet.
      {"Application/Vnd.Agent+JSON; charset=utf-8", R"({"worker_id":"w","fence":1})",
       http::status::conflict, ""},
  };
  for (const auto& c : cases) {
    const auto answer = call({.path = "/v1/vellumo/continuity/tasks/" + task + "/handoff",
                              .body = c.body,
                              .content_type = c.content_type});
    EXPECT_EQ(answer.status, c.status) << c.content_type << " " << c.body;
    // The conflict row leaves the text empty, so only its status is checked.
    if (!c.text.empty()) {
      EXPECT_EQ(answer.body, c.text);
    }
  }
}

TEST_F(ContinuityRoutesTest, CancelReadsNoBody) {
  for (const auto& [body, content_type] : std::vector<std::pair<std::string, std::string>>{
           {"", ""}, {"not json", "text/plain"}, {"{", "application/json"}}) {
    // A new task for each round means the cancelled status comes from this call and not from an
    // earlier one.
    const auto task = create();
    const auto answer = call({.path = "/v1/vellumo/continuity/tasks/" + task + "/cancel",
                              .body = body,
                              .content_type = content_type});
    EXPECT_EQ(answer.status, http::status::ok) << body;
    EXPECT_EQ(json::parse(answer.body).value("status", ""), "cancelled");
  }
}

TEST_F(ContinuityRoutesTest, MapsStoreErrorsToTheirStatuses) {
  const auto get = [&](const std::string& id) {
    return call({.method = http::verb::get, .path = "/v1/vellumo/continuity/tasks/" + id});
  };
  EXPECT_EQ(get("a.b").status, http::status::bad_request);
  EXPECT_EQ(get("a.b").body, R"({"error":"Invalid task ID"})");
  // 101 characters is one over the longest id allowed; 100 still passes the rule.
  EXPECT_EQ(get(std::string(101, 'a')).body, R"({"error":"Invalid task ID"})");
  EXPECT_EQ(get("task-none").status, http::status::not_found);
  EXPECT_EQ(get("task-none").body, R"({"error":"Task not found"})");

  // One unreadable file spoils more than its own task: reading it by id reports a corrupt state,
  // while both listings fail as a whole and report a corrupt ledger.
  write_text(folder() / "task-broken.json", "{");
  const auto single = get("task-broken");
  EXPECT_EQ(single.status, http::status::internal_server_error);
  EXPECT_TRUE(
      json::parse(single.body)["error"].get<std::string>().starts_with("Corrupt task state: "));
  for (const std::string listing : {"recoverable", "supervisor/status"}) {
    const auto answer =
        call({.method = http::verb::get, .path = "/v1/vellumo/continuity/" + listing});
    EXPECT_EQ(answer.status, http::status::internal_server_error) << listing;
    EXPECT_TRUE(
        json::parse(answer.body)["error"].get<std::string>().starts_with("Corrupt task ledger: "));
  }

  // Poisoning comes last because the store refuses its operations from then on.
  store_->poison_for_testing();
  const auto poisoned = call({.path = "/v1/vellumo/continuity/tasks", .body = kCreateBody});
  EXPECT_EQ(poisoned.status, http::status::internal_server_error);
  EXPECT_EQ(poisoned.body, R"({"error":"poisoned lock: another task failed inside"})");
}

// SetUp saves no task, so this is the reply before anything was created: an empty array, not an
// error.
TEST_F(ContinuityRoutesTest, ListsNothingOnAFreshLedger) {
  const auto answer =
      call({.method = http::verb::get, .path = "/v1/vellumo/continuity/recoverable"});
  EXPECT_EQ(answer.status, http::status::ok);
  EXPECT_EQ(answer.body, R"({"data":[]})");
}

// A ready task the supervisor may continue, last updated `age_days` ago.
Task eligible_task(std::string id, std::uint64_t age_days = 0) {
  Task task;
  task.task_id = std::move(id);
  task.profile = "p";
  task.workspace = "/w";
  task.objective = "o";
  task.next_action = "n";
  task.status = TaskStatus::ready;
  // Has to be above 0, since a task of generation 0 is not eligible; the cases below rely on
  // changing just one such value.
  task.generation = 1;
  task.auto_resume = true;
  task.revision = 3;
  task.created_ms = 1'700'000'000'000;
  // A day is 86,400,000 ms, so an age of 30 days moves the time back by 2,592,000,000 ms.
  task.updated_ms = 1'700'000'000'000 - age_days * 86'400'000;
  return task;
}

// The 30-day-old task is counted along with the fresh one, although the supervisor itself passes
// over a task that is 8 days old. The count is therefore no promise that a launch will follow.
TEST_F(ContinuityRoutesTest, SupervisorStatusCountsTasksEligibleAtAnyAge) {
  store(eligible_task("task-fresh"));
  store(eligible_task("task-old", 30));
  // From here each task breaks one condition: no generation yet, opted out, three attempts used,
  // this generation already resumed, an effect still planned, or a status other than ready. None
  // of the six may raise the count above 2.
  auto first_generation = eligible_task("task-g0");
  first_generation.generation = 0;
  auto opted_out = eligible_task("task-manual");
  opted_out.auto_resume = false;
  auto spent = eligible_task("task-spent");
  spent.resume_attempts = 3;
  auto launched = eligible_task("task-launched");
  // Equal to the task's generation, which means this handoff has already had its resume.
  launched.last_resumed_generation = 1;
  auto planned = eligible_task("task-planned");
  planned.effects = {{.key = "deploy", .status = "planned"}};
  auto queued = eligible_task("task-queued");
  queued.status = TaskStatus::queued;
  for (const auto& task : {first_generation, opted_out, spent, launched, planned, queued}) {
    store(task);
  }
  // The reply reports these two values directly: a loaded model gives model_ready true, and the
  // request count is passed through.
  state_->model_loaded = 1;
  state_->active_requests = 2;
  const auto status = [&] {
    const auto answer =
        call({.method = http::verb::get, .path = "/v1/vellumo/continuity/supervisor/status"});
    EXPECT_EQ(answer.status, http::status::ok);
    return answer.body;
  };
  EXPECT_EQ(status(),
            R"({"active_inference_requests":2,"eligible_ready_tasks":2,"enabled":false,)"
            R"("message":"Supervisor is opt-in; only safely handed-off tasks are eligible.",)"
            R"("model_ready":true})");
  // The switch file is written while the routes are in use, so the status has to look at it on
  // each request for the change to show.
  write_text(folder() / "supervisor.json", R"({"enabled":true})");
  EXPECT_TRUE(json::parse(status())["enabled"].get<bool>());
  write_text(folder() / "supervisor.json", R"({"enabled":true,"mode":1})");
  EXPECT_FALSE(json::parse(status())["enabled"].get<bool>());
}

TEST_F(ContinuityRoutesTest, BudgetUsesTheServingWindowAndTheDefaultReserve) {
  const auto budget = [&](const std::string& body) {
    const auto answer = call({.path = "/v1/vellumo/continuity/context-budget", .body = body});
    EXPECT_EQ(answer.status, http::status::ok) << answer.body;
    return json::parse(answer.body);
  };
  // An absent reserve and a null one must both fall back to 4096.
  for (const std::string body :
       {R"({"prompt_tokens":10000})", R"({"prompt_tokens":10000,"reserved_output_tokens":null})"}) {
    const auto reply = budget(body);
    EXPECT_EQ(reply["worker_context_tokens"], 65536) << body;
    EXPECT_EQ(reply["reserved_output_tokens"], 4096) << body;
    // The window less the reserve is 65536 - 4096 = 61440, and the answer is 6553 lower, so more
    // than the reserve is held back. The prompt's 10000 tokens are not deducted: that would leave
    // 51440 at most.
    EXPECT_EQ(reply["available_prompt_tokens"], 54887) << body;
  }
  ASSERT_TRUE(state_->context_window.set(4096));
  EXPECT_EQ(budget(R"({"prompt_tokens":2304,"reserved_output_tokens":100})")["action"],
            "checkpoint_and_compact");
  // With its lock poisoned the window can no longer be read, and the budget goes back to 65536
  // instead of the 4096 set above.
  state_->context_window.poison_for_testing();
  EXPECT_EQ(budget(R"({"prompt_tokens":1})")["worker_context_tokens"], 65536);
}

}  // namespace
}  // namespace vellumo::agents
