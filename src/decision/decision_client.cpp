#include "decision/decision_client.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <mutex>
#include <string>
#include <thread>

#include "base/json_input.h"

namespace vellumo::decision {

namespace {

// The client's own io thread, for the rest of the process: never destroyed, so no transfer
// outlives the context it runs on.
struct ClientThread {
  boost::asio::io_context context{1};
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work =
      boost::asio::make_work_guard(context);
  std::thread thread{[this] { context.run(); }};
};

}  // namespace

Result<std::shared_ptr<HttpClient>> decision_http_client(const Timing& timing) {
  static std::once_flag built;
  static Result<std::shared_ptr<HttpClient>>* client = nullptr;
  std::call_once(built, [&] {
    auto* io = new ClientThread;
    io->thread.detach();
    client = new Result<std::shared_ptr<HttpClient>>(
        HttpClient::create(io->context.get_executor(),
                           HttpClientOptions{.connect_timeout = timing.decision_connect_timeout}));
  });
  return *client;
}

HttpRequest provider_request(const DecisionEndpoint& endpoint, std::string_view method,
                             std::string_view path, const Timing& timing) {
  HttpRequest request;
  request.method = std::string(method);
  request.url = endpoint.base_url + std::string(path);
  request.timeout = timing.decision_request_timeout;
  request.follow_redirects = false;
  request.bearer_token = endpoint.child_key;
  return request;
}

boost::asio::awaitable<Result<ProviderAnswer>> send_to_provider(HttpClient& client,
                                                                HttpRequest request) {
  auto stream = co_await client.stream(std::move(request));
  if (!stream) {
    co_return fail(std::move(stream.error()));
  }
  auto head = co_await stream->headers();
  if (!head) {
    co_return fail(std::move(head.error()));
  }
  co_return ProviderAnswer{.status = head->status, .stream = std::move(*stream)};
}

boost::asio::awaitable<std::optional<nlohmann::json>> read_provider_reply(ProviderAnswer& answer) {
  auto body = co_await answer.stream.read_all(kDecisionBodyLimit, "reply too large");
  if (!body) {
    co_return std::nullopt;
  }
  auto parsed = parse_json_input(*body);
  if (!parsed) {
    co_return std::nullopt;
  }
  co_return std::move(*parsed);
}

}  // namespace vellumo::decision
