// The queue routes over real loopback HTTP, served by start_local_api on an ephemeral port,
// and the window command that cancels a running request.
#include "api/queue/queue_routes.h"

#include <gtest/gtest.h>

#include <boost/asio/ip/address.hpp>

#include <memory>
#include <string>

#include "api/queue/request_queue.h"
#include "api/routes/serve_local_api.h"
#include "app/command_registry.h"
#include "core/async_runtime.h"
#include "core/runtime_state.h"
#include "local_api_fixture.h"
#include "support/temp_app_data.h"
#include "support/test_state.h"
#include "support/scripted_file_dialog.h"
#include "test_http_client.h"

namespace vellumo::api {
namespace {

using testing::make_request;
using testing::Reply;
using testing::TestHttpClient;

// Compared as text, so key order and spacing count as well as values. The adjacent raw strings
// join into one line without breaks. With no runtime plan set the capacity is 1, and the average
// is null rather than 0 while no request has been served.
constexpr char kIdleSnapshot[] =
    R"({"rejectedFull":0,"rejectedSource":0,"admissionPaused":false,"pendingBySource":[],)"
    R"("active":0,"capacity":1,"pending":0,"maxPending":5,"maxWaitSeconds":600,)"
    R"("averageServiceSeconds":null,"requests":[],"activeRequests":[]})";

// Tests put requests straight into the queue of `state_` and read the effect over HTTP, or the
// other way round; both sides share that one queue, which the server uses on its own threads.
class QueueRoutesTest : public testing::LocalApiFixture {
 protected:
  void SetUp() override {
    LocalApiFixture::SetUp();
    start_api();
  }

  // The caller must keep the result in a named local: the request stays in the queue only as long
  // as its permit lives. The check is an EXPECT because ASSERT macros cannot be used in a function
  // that returns a value.
  Admitted admit(const std::string& request_id) {
    auto admitted = state_->request_queue->admit(
        {.request_id = request_id, .source = "127.0.0.1", .client = "internal"}, 1);
    EXPECT_TRUE(admitted.has_value());
    return std::move(admitted.value());
  }
};

TEST_F(QueueRoutesTest, IdleQueueSnapshotIsExact) {
  const Reply reply = call(http::verb::get, "/v1/vellumo/queue");
  EXPECT_EQ(reply.result(), http::status::ok);
  EXPECT_EQ(reply[http::field::content_type], "application/json");
  EXPECT_EQ(reply.body(), kIdleSnapshot);
}

TEST_F(QueueRoutesTest, SnapshotIsBuiltForTheLoadedModelsSlots) {
  // The server is already running when the plan is set, so a capacity of 2 in the reply shows that
  // the slots are not fixed at start.
  engine::RuntimePlan plan;
  plan.parallel_slots = 2;
  ASSERT_TRUE(state_->runtime_plan.set(plan));
  Admitted running = admit("req-1");
  // Admission alone starts nothing: req-1 is activated and counts as active, while req-2 stays
  // listed as waiting although one of the two slots is free.
  ASSERT_EQ(state_->request_queue->try_activate(running.permit, 2).kind,
            Activation::Kind::activated);
  Admitted waiting = admit("req-2");

  const Reply reply = call(http::verb::get, "/v1/vellumo/queue");
  const auto body = nlohmann::json::parse(reply.body());
  EXPECT_EQ(body["capacity"], 2);
  EXPECT_EQ(body["active"], 1);
  EXPECT_EQ(body["requests"][0]["requestId"], "req-2");
  EXPECT_EQ(body["activeRequests"][0]["state"], "running");
}

TEST_F(QueueRoutesTest, DeleteWithdrawsAWaitingRequestOnceAndLogsIt) {
  Admitted running = admit("req-11");
  ASSERT_EQ(state_->request_queue->try_activate(running.permit, 1).kind,
            Activation::Kind::activated);
  Admitted waiting = admit("req-12");

  const Reply first = call(http::verb::delete_, "/v1/vellumo/queue/req-12");
  EXPECT_EQ(first.result(), http::status::ok);
  EXPECT_EQ(first[http::field::content_type], "application/json");
  EXPECT_EQ(first.body(), R"({"cancelled":true,"request_id":"req-12"})");
  // `waiting` still holds its permit here, so the count of 0 comes from the cancellation itself
  // and not from a released permit.
  EXPECT_TRUE(waiting.permit.ticket()->cancelled());
  EXPECT_EQ(state_->request_queue->snapshot(1).pending, 0u);

  const std::string refusal =
      R"({"cancelled":false,"message":"This request is not pending. Active generation is not )"
      R"(interrupted by queue cancellation.","request_id":"req-12"})";
  // req-12 is no longer pending and req-11 is already running, so both deletes answer 409, and the
  // running ticket stays untouched.
  const Reply second = call(http::verb::delete_, "/v1/vellumo/queue/req-12");
  EXPECT_EQ(second.result(), http::status::conflict);
  EXPECT_EQ(second.body(), refusal);
  const Reply of_running = call(http::verb::delete_, "/v1/vellumo/queue/req-11");
  EXPECT_EQ(of_running.result(), http::status::conflict);
  EXPECT_FALSE(running.permit.ticket()->cancelled());

  const auto entries = log_entries();
  // Three deletes leave one entry: the two refused ones log nothing. The size check must stop the
  // test here, since `entries[0]` is read below.
  ASSERT_EQ(entries.size(), 1u);
  core::InferenceLogEntry expected(
      "req-12", core::LogLevel::info, "queue_cancel",
      "Pending request cancelled before generation; running requests are unaffected");
  // The id and time are given at logging and cannot be known beforehand, so they are copied over
  // and the comparison covers the remaining fields.
  expected.id = entries[0].id;
  expected.timestamp_ms = entries[0].timestamp_ms;
  EXPECT_EQ(entries[0], expected);
}

TEST(CancelActiveInferenceCommand, CancelsRunningRequestsOnly) {
  // Never started in this test, so the command has to finish within `invoke` itself.
  core::AsyncRuntime runtime{1, 1};
  core::RuntimeState state{vellumo::testing::with_request_queue()};
  core::HfDownloadState hf_download;
  core::AppUpdateState app_update;
  vellumo::testing::ScriptedFileDialog dialog;
  core::CommandContext context{state, hf_download, app_update, runtime, dialog};
  const core::CommandTable table = app::build_command_table();
  auto running = state.request_queue->admit({.request_id = "req-1", .source = "127.0.0.1"}, 1);
  ASSERT_TRUE(running.has_value());
  ASSERT_EQ(state.request_queue->try_activate(running->permit, 1).kind,
            Activation::Kind::activated);

  const auto cancelled = table.invoke(context, "cancel_active_inference", {{"requestId", "req-1"}});
  ASSERT_TRUE(cancelled.has_value()) << cancelled.error();
  // Success carries only a JSON null; the effect shows on the ticket, whose permit the test still
  // holds.
  EXPECT_TRUE(cancelled->is_null());
  EXPECT_TRUE(running->permit.ticket()->cancelled());

  // By now req-1 is both cancelled and draining, while req-2 was never admitted. The two get the
  // same error, so a caller cannot tell an unknown id from a request that is already ending.
  running->permit.ticket()->draining.store(true);
  for (const char* id : {"req-1", "req-2"}) {
    const auto refused = table.invoke(context, "cancel_active_inference", {{"requestId", id}});
    ASSERT_FALSE(refused.has_value()) << id;
    EXPECT_EQ(refused.error(), "Request no longer active or already draining");
  }
  // A number in place of the string id is refused as a bad argument, before any lookup could
  // report it as inactive. Only the start of the message is fixed; the detail after the colon may
  // vary.
  const auto malformed = table.invoke(context, "cancel_active_inference", {{"requestId", 7}});
  ASSERT_FALSE(malformed.has_value());
  EXPECT_TRUE(malformed.error().starts_with(
      "invalid args `requestId` for command `cancel_active_inference`: "))
      << malformed.error();
}

}  // namespace
}  // namespace vellumo::api
