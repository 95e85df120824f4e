/*
 * Replays scripted answers through the API server on a private io_context. The constructor turns
 * each script into a route, binds the port and then starts the io thread. From there a request
 * passes through Impl::answer, which records it, takes the next answer, waits out a hold and a
 * delay, and builds the response. Public calls that touch the routes or the record are posted to
 * that thread and block until done, so no mutex is needed. The set of routes is fixed at
 * construction; only their answers and holds change.
 */
#include "fakes/scripted_http_server.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <future>
#include <thread>
#include <utility>

#include "api/cors.h"
#include "api/http_server.h"
#include "api/route_table.h"

namespace vellumo::testing {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using api::CompleteResponse;
using api::Response;

namespace {

// A wait gives its error code as a result instead of throwing, so a cancelled timer simply resumes
// the coroutine.
constexpr auto kAwaitResult = asio::as_tuple(asio::use_awaitable);

std::string lower_case(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return lower;
}

SeenRequest seen_request(const api::HttpRequest& request) {
  SeenRequest seen{.method = std::string(http::to_string(request.method)),
                   .path = request.path,
                   .headers = {},
                   .body = request.body};
  for (const auto& field : request.headers) {
    // Values "a" and "b" of one repeated header become "a, b"; while the value so far is empty, no
    // separator is added.
    std::string& value = seen.headers[lower_case(field.name_string())];
    value += (value.empty() ? "" : ", ") + std::string(field.value());
  }
  return seen;
}

// `body` as one chunk; with `cut`, only its first `cut` bytes and then a failed end (no final
// chunk).
api::StreamingResponse chunked_response(http::status status, http::fields headers, std::string body,
                                        std::optional<std::size_t> cut) {
  // A cut past the end keeps the whole body: a cut of 10 on 4 bytes sends all 4, but the stream
  // still ends as failed.
  if (cut) body.resize(std::min(*cut, body.size()));
  const auto end = cut ? api::StreamEnd::failed : api::StreamEnd::complete;
  return {
      status, std::move(headers),
      [body = std::move(body), end](api::ChunkWriter& writer) -> asio::awaitable<api::StreamEnd> {
        (void)co_await writer.write(body);
        co_return end;
      }};
}

Response response_of(const ScriptedAnswer& answer) {
  http::fields headers;
  if (answer.content_type) {
    headers.set(http::field::content_type, *answer.content_type);
  }
  const auto status = static_cast<http::status>(answer.status);
  if (answer.cut_after || answer.chunked) {
    return chunked_response(status, std::move(headers), answer.body, answer.cut_after);
  }
  return CompleteResponse{status, std::move(headers), answer.body};
}

// One route: its answers in order, the last one repeating, and its hold.
struct ScriptedRoute {
  // The timer is set to the latest possible time, so a held request resumes when its wait is
  // cancelled, not by expiry.
  ScriptedRoute(asio::io_context& io, std::vector<ScriptedAnswer> scripted)
      : answers(std::move(scripted)), release(io, asio::steady_timer::time_point::max()) {}

  std::vector<ScriptedAnswer> answers;
  std::size_t next = 0;
  bool held = false;
  // Held requests wait on it; release() cancels the wait.
  asio::steady_timer release;

  ScriptedAnswer take() {
    // With two answers, successive calls use index 0, 1, 1 and so on while `next` becomes 1, 2, 2.
    // The list must not be empty, because size() - 1 would wrap round.
    const std::size_t index = std::min(next, answers.size() - 1);
    next = std::min(next + 1, answers.size());
    return answers[index];
  }
};

using RouteKey = std::pair<http::verb, std::string>;

}  // namespace

ScriptedAnswer chat_reply(const std::string& content) {
  const nlohmann::json reply = {
      {"id", "chatcmpl-fake"},
      {"object", "chat.completion"},
      {"choices",
       nlohmann::json::array({{{"index", 0},
                               {"message", {{"role", "assistant"}, {"content", content}}},
                               {"finish_reason", "stop"}}})}};
  return json_answer(reply);
}

ScriptedAnswer model_list(nlohmann::json data) {
  return json_answer(nlohmann::json{{"object", "list"}, {"data", std::move(data)}});
}

ScriptedAnswer json_answer(const nlohmann::json& body, int status) {
  return ScriptedAnswer{.status = status, .body = body.dump()};
}

std::optional<std::string> SeenRequest::header(const std::string& lower_case_name) const {
  const auto found = headers.find(lower_case_name);
  return found == headers.end() ? std::nullopt : std::optional<std::string>(found->second);
}

// Every member below the io objects is touched only on the io thread.
struct ScriptedHttpServer::Impl {
  // Declared first and so destroyed last: the route timers belong to this context and must go
  // before it.
  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
  std::map<RouteKey, std::unique_ptr<ScriptedRoute>> routes;
  std::vector<SeenRequest> seen;
  std::uint16_t port = 0;
  std::thread thread;

  // Runs `task` on the io thread and waits for it. REQUIRES: not called on the io thread.
  template <class Work>
  auto on_io(Work task) {
    // The future carries the result or the exception back to the caller. Since get() blocks until
    // the task has run, the posted lambda and the callers' own lambdas can capture locals by
    // reference.
    std::packaged_task<std::invoke_result_t<Work&>()> packaged(std::move(task));
    auto done = packaged.get_future();
    asio::post(io, [&packaged] { packaged(); });
    return done.get();
  }

  ScriptedRoute& route(http::verb method, const std::string& path) {
    const auto found = routes.find({method, path});
    if (found == routes.end()) {
      ADD_FAILURE() << "ScriptedHttpServer has no route " << http::to_string(method) << " "
                    << path;
      std::abort();
    }
    return *found->second;
  }

  asio::awaitable<Response> answer(ScriptedRoute& scripted, api::HttpRequest request) {
    // Recording and taking happen before the first suspension, so answers are handed out in order
    // of arrival. `next` is a copy, so a script() call during a hold does not change the answer a
    // waiting request will get.
    seen.push_back(seen_request(request));
    ScriptedAnswer next = scripted.take();
    if (scripted.held) {
      co_await scripted.release.async_wait(kAwaitResult);
    }
    // For a held request the delay is counted from the release, not from the arrival.
    if (next.delay.count() > 0) {
      asio::steady_timer pause(co_await asio::this_coro::executor, next.delay);
      co_await pause.async_wait(kAwaitResult);
    }
    co_return response_of(next);
  }

  // Starts serving on 127.0.0.1:`port`. A fixed port may lie in the system's ephemeral range
  // (51436 does), where another test's outgoing connection can hold it while it lives and then
  // in TIME_WAIT (SO_REUSEADDR does not pass a socket that did not set it), so a fixed port that
  // cannot be bound is tried again for a while; an ephemeral port is asked for once.
  Result<asio::ip::tcp::endpoint> listen(std::uint16_t port) {
    constexpr std::chrono::seconds kFixedPortWait{70};  // past a TIME_WAIT of 60 s
    constexpr std::chrono::milliseconds kRetryPause{250};
    const auto deadline = std::chrono::steady_clock::now() + kFixedPortWait;
    for (;;) {
      auto cors = api::CorsPolicy::create(api::vellumo_cors_origins());
      auto started = api::start_api_server({io.get_executor()}, asio::ip::make_address("127.0.0.1"),
                                           port, route_table(), std::move(cors.value()));
      if (started || port == 0 || std::chrono::steady_clock::now() >= deadline) {
        return started;
      }
      std::this_thread::sleep_for(kRetryPause);
    }
  }

  api::RouteTable route_table() {
    api::Router router("scripted");
    for (auto& [key, scripted] : routes) {
      // The handler keeps a raw pointer to its route. It stays valid because routes are allocated
      // on the heap and the map is not changed after construction.
      router.add(key.first, key.second, [this, target = scripted.get()](api::HttpRequest request) {
        return answer(*target, std::move(request));
      });
    }
    api::RouteTable table;
    if (auto merged = table.merge(std::move(router)); !merged) {
      ADD_FAILURE() << merged.error();
    }
    return table;
  }
};

ScriptedHttpServer::ScriptedHttpServer(Scripts scripts, std::uint16_t port)
    : impl_(std::make_unique<Impl>()) {
  for (auto& [key, answers] : scripts) {
    impl_->routes.emplace(key, std::make_unique<ScriptedRoute>(impl_->io, std::move(answers)));
  }
  // The routes have to be in place before listen(), which builds the route table from them. The io
  // thread starts last, so the constructor can set up Impl without on_io.
  auto started = impl_->listen(port);
  if (!started) {
    ADD_FAILURE() << "ScriptedHttpServer cannot listen on port " << port << ": "
                  << started.error();
    std::abort();
  }
  impl_->port = started->port();
  impl_->thread = std::thread([impl = impl_.get()] { impl->io.run(); });
}

ScriptedHttpServer::~ScriptedHttpServer() {
  // Stopping abandons held and delayed requests without waiting for them. The join ensures the
  // thread no longer uses Impl when it is destroyed.
  impl_->io.stop();
  impl_->thread.join();
}

// Needs no on_io: the port is written before the thread starts and not changed later.
std::uint16_t ScriptedHttpServer::port() const { return impl_->port; }

void ScriptedHttpServer::script(http::verb method, const std::string& path,
                                std::vector<ScriptedAnswer> answers) {
  impl_->on_io([&] {
    ScriptedRoute& scripted = impl_->route(method, path);
    // A hold on the route stays in force; only the answers and the position in them are reset.
    scripted.answers = std::move(answers);
    scripted.next = 0;
  });
}

void ScriptedHttpServer::hold(http::verb method, const std::string& path) {
  impl_->on_io([&] {
    ScriptedRoute& scripted = impl_->route(method, path);
    scripted.held = true;
    scripted.release.expires_at(asio::steady_timer::time_point::max());
  });
}

void ScriptedHttpServer::release(http::verb method, const std::string& path) {
  impl_->on_io([&] {
    ScriptedRoute& scripted = impl_->route(method, path);
    // Both steps run in one task on the io thread, so no request can begin waiting between them.
    // The cancel wakes every request waiting on this route.
    scripted.held = false;
    scripted.release.cancel();
  });
}

std::vector<SeenRequest> ScriptedHttpServer::requests() const {
  // The copy is made on the io thread, so the caller gets a snapshot that later requests do not
  // change.
  return impl_->on_io([&] { return impl_->seen; });
}

std::vector<SeenRequest> ScriptedHttpServer::requests_to(const std::string& path) const {
  std::vector<SeenRequest> matching = requests();
  std::erase_if(matching, [&](const SeenRequest& seen) { return seen.path != path; });
  return matching;
}

bool ScriptedHttpServer::wait_for_requests(std::size_t count,
                                           std::chrono::milliseconds deadline) const {
  const auto give_up = std::chrono::steady_clock::now() + deadline;
  // Counts the requests of all routes since construction, and more than `count` also passes. The
  // record is looked at before the clock, so even a zero deadline sees requests that have already
  // arrived.
  while (requests().size() < count) {
    if (std::chrono::steady_clock::now() > give_up) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace vellumo::testing
