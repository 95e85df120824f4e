#include "agents/continuity/continuity_router.h"

#include <expected>
#include <string>
#include <type_traits>
#include <utility>

#include "agents/continuity/context_budget.h"
#include "agents/continuity/continuity_bodies.h"
#include "agents/continuity/continuity_replies.h"
#include "agents/continuity/continuity_store.h"
#include "agents/continuity/loopback_peer.h"
#include "agents/continuity/supervisor_settings.h"
#include "agents/continuity/task_checkpoint.h"
#include "agents/continuity/task_lifecycle.h"
#include "api/json_record_body.h"
#include "api/json_response.h"
#include "base/blocking_call.h"
#include "core/runtime_state.h"

namespace vellumo::agents {

namespace {

using api::CompleteResponse;
using api::HttpRequest;
using api::Response;
using boost::asio::awaitable;

constexpr char kPrefix[] = "/v1/vellumo/continuity";

// The body of the routes that read none: whatever the client sends is ignored.
struct NoBody {};

// Steps 1 and 2 of every route: the body read as `Body`, then the peer rule. A remote client
// learns of a malformed body before it learns that it is refused.
template <class Body>
std::expected<Body, CompleteResponse> admit(const HttpRequest& request) {
  Body body{};
  if constexpr (!std::is_same_v<Body, NoBody>) {
    auto read = api::read_json_record_body<Body>(request);
    if (!read) {
      return std::unexpected(std::move(read.error()));
    }
    body = std::move(*read);
  }
  if (auto peer = require_loopback_peer(request.peer.address()); !peer) {
    return std::unexpected(continuity_error_response(peer.error()));
  }
  return body;
}

// The routes' shared inputs: the state and the blocking pool.
struct Context {
  std::shared_ptr<core::RuntimeState> state;
  boost::asio::any_io_executor blocking;
};

// A route whose reply is `answer(store, request, body)`: one store operation and its reply,
// made on the blocking pool so that the fsyncs under the store's lock never hold an io thread.
template <class Body, class Answer>
api::Handler store_route(const Context& context, Answer answer) {
  return [context, answer = std::move(answer)](HttpRequest request) -> awaitable<Response> {
    auto body = admit<Body>(request);
    if (!body) {
      co_return std::move(body.error());
    }
    auto work = [&] { return answer(*context.state->continuity_store, request, *body); };
    co_return co_await run_blocking(context.blocking, std::move(work));
  };
}

// The task id of a route's path, percent-decoded by the server; the store checks its form.
std::string path_id(const HttpRequest& request) {
  return std::string(request.path_params.find("id").value_or(""));
}

// A route on one task that calls `operation(store, id, body)` and answers the task.
template <class Body, class Operation>
api::Handler task_route(const Context& context, Operation operation) {
  return store_route<Body>(
      context, [operation](ContinuityStore& store, const HttpRequest& request, const Body& body) {
        return task_response(operation(store, path_id(request), body));
      });
}

CompleteResponse create_task_reply(ContinuityStore& store, const HttpRequest&,
                                   const CreateTask& body) {
  return task_response(create_task(store, body));
}

CompleteResponse recoverable_reply(ContinuityStore& store, const HttpRequest&, const NoBody&) {
  return recoverable_tasks_response(list_tasks(store));
}

// The listing and the settings file on the blocking pool; the runtime's counters after them.
api::Handler supervisor_status_route(const Context& context) {
  return [context](HttpRequest request) -> awaitable<Response> {
    if (auto admitted = admit<NoBody>(request); !admitted) {
      co_return std::move(admitted.error());
    }
    const auto& state = *context.state;
    auto& store = *state.continuity_store;
    auto read_ledger = [&] {
      auto tasks = list_tasks(store);
      const bool enabled = tasks && load_supervisor_settings(store.folder());
      return std::pair(std::move(tasks), enabled);
    };
    const auto [tasks, enabled] = co_await run_blocking(context.blocking, std::move(read_ledger));
    co_return supervisor_status_response(
        tasks, {.enabled = enabled,
                .model_ready = state.model_loaded.load() != 0,
                .active_inference_requests = state.active_requests.load()});
  };
}

// The context window of the engine now serving: 65536 when its lock is poisoned.
std::uint32_t worker_context_tokens(const core::RuntimeState& state) {
  return state.context_window.get().value_or(65536);
}

// Reads no task: answered on the io thread.
api::Handler context_budget_route(const Context& context) {
  return [state = context.state](HttpRequest request) -> awaitable<Response> {
    auto body = admit<BudgetRequest>(request);
    if (!body) {
      co_return std::move(body.error());
    }
    co_return api::json_response(
        http::status::ok,
        context_budget(worker_context_tokens(*state), body->prompt_tokens,
                       body->reserved_output_tokens.value_or(kDefaultReservedOutputTokens)));
  };
}

std::string route(std::string_view rest) { return kPrefix + std::string(rest); }

}  // namespace

api::Router continuity_router(std::shared_ptr<core::RuntimeState> state,
                              boost::asio::any_io_executor blocking) {
  const Context context{.state = std::move(state), .blocking = std::move(blocking)};
  api::Router router("continuity");
  router.add(http::verb::post, route("/tasks"), store_route<CreateTask>(context, create_task_reply))
      .add(http::verb::get, route("/recoverable"), store_route<NoBody>(context, recoverable_reply))
      .add(http::verb::get, route("/supervisor/status"), supervisor_status_route(context))
      .add(http::verb::post, route("/context-budget"), context_budget_route(context))
      .add(http::verb::get, route("/tasks/{id}"),
           task_route<NoBody>(context, [](ContinuityStore& store, const std::string& id,
                                          const NoBody&) { return get_task(store, id); }))
      .add(http::verb::post, route("/tasks/{id}/claim"), task_route<Claim>(context, claim_task))
      .add(http::verb::post, route("/tasks/{id}/checkpoint"),
           task_route<Checkpoint>(context, validate_checkpoint))
      .add(http::verb::post, route("/tasks/{id}/handoff"), task_route<Owner>(context, handoff_task))
      .add(http::verb::post, route("/tasks/{id}/complete"),
           task_route<Complete>(context, complete_task))
      .add(http::verb::post, route("/tasks/{id}/block"), task_route<Block>(context, block_task))
      .add(http::verb::post, route("/tasks/{id}/cancel"),
           task_route<NoBody>(context, [](ContinuityStore& store, const std::string& id,
                                          const NoBody&) { return cancel_task(store, id); }));
  return router;
}

}  // namespace vellumo::agents
