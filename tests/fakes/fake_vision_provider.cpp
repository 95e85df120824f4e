#include "fakes/fake_vision_provider.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <functional>
#include <future>
#include <thread>
#include <utility>

#include "gateway/cors.h"
#include "gateway/http_server.h"
#include "gateway/route_table.h"

namespace vellumo::testing {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using gateway::CompleteResponse;
using gateway::Response;

namespace {

constexpr auto kAwaitResult = asio::as_tuple(asio::use_awaitable);

std::string lower_case(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return lower;
}

SeenVisionRequest seen_request(const gateway::HttpRequest& request) {
  SeenVisionRequest seen{.method = std::string(http::to_string(request.method)),
                         .path = request.path,
                         .headers = {},
                         .body = request.body};
  for (const auto& field : request.headers) {
    std::string& value = seen.headers[lower_case(field.name_string())];
    value += (value.empty() ? "" : ", ") + std::string(field.value());
  }
  return seen;
}

CompleteResponse response_of(const ScriptedAnswer& answer) {
  CompleteResponse response{static_cast<http::status>(answer.status), {}, answer.body};
  if (answer.content_type) {
    response.headers.set(http::field::content_type, *answer.content_type);
  }
  return response;
}

// One scripted list: its answers in order, the last one repeating.
struct Script {
  std::vector<ScriptedAnswer> answers;
  std::size_t next = 0;

  ScriptedAnswer take() {
    const std::size_t index = std::min(next, answers.size() - 1);
    next = std::min(next + 1, answers.size());
    return answers[index];
  }
};

}  // namespace

ScriptedAnswer chat_reply(const std::string& content) {
  const nlohmann::json reply = {
      {"id", "chatcmpl-fake"},
      {"object", "chat.completion"},
      {"choices",
       nlohmann::json::array({{{"index", 0},
                               {"message", {{"role", "assistant"}, {"content", content}}},
                               {"finish_reason", "stop"}}})}};
  return ScriptedAnswer{.body = reply.dump()};
}

ScriptedAnswer model_list(nlohmann::json data) {
  return ScriptedAnswer{.body =
                            nlohmann::json{{"object", "list"}, {"data", std::move(data)}}.dump()};
}

std::optional<std::string> SeenVisionRequest::header(const std::string& lower_case_name) const {
  const auto found = headers.find(lower_case_name);
  return found == headers.end() ? std::nullopt : std::optional<std::string>(found->second);
}

// Every member below the io objects is touched only on the io thread.
struct FakeVisionProvider::Impl {
  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
  // Held chat completions wait on it; release_chat() cancels the wait.
  asio::steady_timer release{io, asio::steady_timer::time_point::max()};
  bool held = false;
  Script chat{{chat_reply("A red square.")}};
  Script models{
      {model_list(nlohmann::json::array({{{"id", "qwen2.5-vl-7b"}, {"object", "model"}},
                                         {{"id", "text-only-8b"}, {"object", "model"}}}))}};
  std::vector<SeenVisionRequest> seen;
  std::uint16_t port = 0;
  std::thread thread;

  // Runs `work` on the io thread and waits for it. REQUIRES: not called on the io thread.
  template <class Work>
  auto on_io(Work task) {
    std::packaged_task<std::invoke_result_t<Work&>()> packaged(std::move(task));
    auto done = packaged.get_future();
    asio::post(io, [&packaged] { packaged(); });
    return done.get();
  }

  asio::awaitable<Response> answer_chat(gateway::HttpRequest request) {
    seen.push_back(seen_request(request));
    ScriptedAnswer answer = chat.take();
    if (held) {
      co_await release.async_wait(kAwaitResult);
    }
    co_return co_await deliver(std::move(answer));
  }

  asio::awaitable<Response> answer_models(gateway::HttpRequest request) {
    seen.push_back(seen_request(request));
    co_return co_await deliver(models.take());
  }

  static asio::awaitable<Response> deliver(ScriptedAnswer answer) {
    if (answer.delay.count() > 0) {
      asio::steady_timer pause(co_await asio::this_coro::executor, answer.delay);
      co_await pause.async_wait(kAwaitResult);
    }
    co_return response_of(answer);
  }

  gateway::RouteTable routes() {
    gateway::Router router("vision");
    router.add(http::verb::post, "/v1/chat/completions",
               [this](gateway::HttpRequest request) { return answer_chat(std::move(request)); });
    router.add(http::verb::get, "/v1/models",
               [this](gateway::HttpRequest request) { return answer_models(std::move(request)); });
    gateway::RouteTable table;
    if (auto merged = table.merge(std::move(router)); !merged) {
      ADD_FAILURE() << merged.error();
    }
    return table;
  }
};

FakeVisionProvider::FakeVisionProvider() : impl_(std::make_unique<Impl>()) {
  auto cors = gateway::CorsPolicy::create(gateway::vellumo_cors_origins());
  auto started =
      gateway::start_api_server(impl_->io.get_executor(), asio::ip::make_address("127.0.0.1"), 0,
                                impl_->routes(), std::move(cors.value()));
  if (!started) {
    ADD_FAILURE() << "FakeVisionProvider cannot listen: " << started.error();
    std::abort();
  }
  impl_->port = started->port();
  impl_->thread = std::thread([impl = impl_.get()] { impl->io.run(); });
}

FakeVisionProvider::~FakeVisionProvider() {
  impl_->io.stop();
  impl_->thread.join();
}

std::uint16_t FakeVisionProvider::port() const { return impl_->port; }

std::string FakeVisionProvider::base_url() const {
  return "http://127.0.0.1:" + std::to_string(impl_->port) + "/v1";
}

void FakeVisionProvider::script_chat(std::vector<ScriptedAnswer> answers) {
  impl_->on_io([&] { impl_->chat = Script{std::move(answers)}; });
}

void FakeVisionProvider::script_models(std::vector<ScriptedAnswer> answers) {
  impl_->on_io([&] { impl_->models = Script{std::move(answers)}; });
}

void FakeVisionProvider::hold_chat() {
  impl_->on_io([&] {
    impl_->held = true;
    impl_->release.expires_at(asio::steady_timer::time_point::max());
  });
}

void FakeVisionProvider::release_chat() {
  impl_->on_io([&] {
    impl_->held = false;
    impl_->release.cancel();
  });
}

std::vector<SeenVisionRequest> FakeVisionProvider::requests() const {
  return impl_->on_io([&] { return impl_->seen; });
}

bool FakeVisionProvider::wait_for_requests(std::size_t count,
                                           std::chrono::milliseconds deadline) const {
  const auto give_up = std::chrono::steady_clock::now() + deadline;
  while (requests().size() < count) {
    if (std::chrono::steady_clock::now() > give_up) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace vellumo::testing
