// Load driver for the local API's GET /health, measured against a bare Beast server in the same
// run (as many io threads as the API, answering a body of the size of the API's /health body).
// A fixed number of kept-alive connections to each server send requests back to back, to the
// bare server and to the API in turns of one second, for the given seconds each (taking turns
// evens out what else the machine does meanwhile). Prints for both the request count, failures,
// requests per second and the p50/p90/p99 latency, then the ratio API / bare and the sockets
// left in TIME_WAIT. Starts nothing but the bare server: the application must already listen.
//
//   vellumo_health_bench [--port N] [--seconds S] [--engine-port N]   (11435, 5, 11436)
#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <fmt/format.h>

#include "bare_http_server.h"
#include "tcp_time_wait.h"

namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;

constexpr int kConnections = 64;
// How long each turn of one server lasts.
constexpr std::chrono::seconds kTurn{1};
// The load runs on threads of its own so that the driver is not what limits the bare server.
constexpr int kLoadThreads = 4;
// The io threads of the application's API (AsyncRuntime::default_io_threads).
constexpr unsigned kServerThreads = 2;

struct Options {
  std::uint16_t port = 11435;
  std::chrono::seconds duration{5};
  std::uint16_t engine_port = 11436;
};

// What the connections measured together.
struct Tally {
  std::vector<Clock::duration> latencies;
  std::uint64_t failures = 0;
  std::optional<std::string> first_error;

  void add(Tally&& other) {
    latencies.insert(latencies.end(), other.latencies.begin(), other.latencies.end());
    failures += other.failures;
    if (!first_error) first_error = std::move(other.first_error);
  }
};

template <typename Number>
std::optional<Number> parse_number(std::string_view text) {
  Number value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The options from the command line; none (after a message on stderr) when it is malformed.
std::optional<Options> parse_options(int argc, char** argv) {
  Options options;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view flag = argv[i];
    const std::string_view value = argv[i + 1];
    if (flag == "--port" && parse_number<std::uint16_t>(value)) {
      options.port = *parse_number<std::uint16_t>(value);
    } else if (flag == "--seconds" && parse_number<unsigned>(value).value_or(0) > 0) {
      options.duration = std::chrono::seconds(*parse_number<unsigned>(value));
    } else if (flag == "--engine-port" && parse_number<std::uint16_t>(value)) {
      options.engine_port = *parse_number<std::uint16_t>(value);
    } else {
      std::cerr << "Bad argument: " << flag << " " << value << "\n";
      return std::nullopt;
    }
  }
  if (argc % 2 == 0) {
    std::cerr << "Usage: vellumo_health_bench [--port N] [--seconds S] [--engine-port N]\n";
    return std::nullopt;
  }
  return options;
}

http::request<http::empty_body> health_request() {
  http::request<http::empty_body> request{http::verb::get, "/health", 11};
  request.set(http::field::host, "127.0.0.1");
  request.keep_alive(true);
  return request;
}

// The body of one GET /health of 127.0.0.1:`port`; none (after a message) when it fails.
std::optional<std::string> fetch_health_body(std::uint16_t port) {
  try {
    net::io_context io;
    beast::tcp_stream stream(io);
    stream.connect(tcp::endpoint(net::ip::address_v4::loopback(), port));
    http::write(stream, health_request());
    beast::flat_buffer buffer;
    http::response<http::string_body> response;
    http::read(stream, buffer, response);
    return response.body();
  } catch (const std::exception& error) {
    std::cerr << "GET /health of port " << port << " failed: " << error.what() << "\n";
    return std::nullopt;
  }
}

// The turns of one server: `count` turns of kTurn each, every other turn from `first` on.
struct Turns {
  Clock::time_point first;
  int count = 0;

  Clock::time_point begin(int turn) const { return first + 2 * turn * kTurn; }
};

// One kept-alive connection sending GET /health back to back during its server's turns, one
// request in flight at a time, and idle in between. A failed exchange is counted and the
// connection is opened afresh.
net::awaitable<void> drive_connection(tcp::endpoint endpoint, Turns turns, Tally& tally) {
  const auto request = health_request();
  beast::flat_buffer buffer;
  std::optional<beast::tcp_stream> stream;
  net::steady_timer idle(co_await net::this_coro::executor);
  for (int turn = 0; turn < turns.count; ++turn) {
    idle.expires_at(turns.begin(turn));
    co_await idle.async_wait(net::use_awaitable);
    const auto until = turns.begin(turn) + kTurn;
    while (Clock::now() < until) {
      beast::error_code error;
      auto token = net::redirect_error(net::use_awaitable, error);
      if (!stream) {
        stream.emplace(co_await net::this_coro::executor);
        co_await stream->async_connect(endpoint, token);
      }
      const auto sent = Clock::now();
      if (!error) co_await http::async_write(*stream, request, token);
      http::response<http::string_body> response;
      if (!error) co_await http::async_read(*stream, buffer, response, token);
      if (error || !response.keep_alive()) {
        ++tally.failures;
        if (error && !tally.first_error) tally.first_error = error.message();
        stream.reset();
        buffer.clear();
        if (error) continue;
      }
      tally.latencies.push_back(Clock::now() - sent);
    }
  }
}

// What the load measured of each server.
struct Tallies {
  Tally bare;
  Tally api;
};

// Loads the bare server and the API in turns, `turns` each, the bare server first. Each load
// thread drives its share of both servers' connections and keeps its own tallies, so no tally
// needs a lock.
Tallies run_turns(std::uint16_t bare_port, std::uint16_t api_port, int turns) {
  const auto loopback = net::ip::address_v4::loopback();
  const auto first = Clock::now();
  const Turns bare_turns{first, turns};
  const Turns api_turns{first + kTurn, turns};
  std::vector<Tallies> tallies(kLoadThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kLoadThreads; ++t) {
    threads.emplace_back([&, t] {
      net::io_context io;
      for (int i = t; i < kConnections; i += kLoadThreads) {
        net::co_spawn(io, drive_connection({loopback, bare_port}, bare_turns, tallies[t].bare),
                      net::detached);
        net::co_spawn(io, drive_connection({loopback, api_port}, api_turns, tallies[t].api),
                      net::detached);
      }
      io.run();
    });
  }
  Tallies total;
  for (int t = 0; t < kLoadThreads; ++t) {
    threads[t].join();
    total.bare.add(std::move(tallies[t].bare));
    total.api.add(std::move(tallies[t].api));
  }
  return total;
}

double milliseconds(Clock::duration duration) {
  return std::chrono::duration<double, std::milli>(duration).count();
}

// The latency below which `fraction` of the sorted latencies lie.
Clock::duration percentile(const std::vector<Clock::duration>& sorted, double fraction) {
  const auto index = static_cast<std::size_t>(fraction * static_cast<double>(sorted.size() - 1));
  return sorted[index];
}

// Prints one load's figures and answers its requests per second.
double print_report(std::string_view title, Tally& tally, std::chrono::seconds duration) {
  auto& latencies = tally.latencies;
  std::sort(latencies.begin(), latencies.end());
  const double rate = static_cast<double>(latencies.size()) / static_cast<double>(duration.count());
  fmt::print("{}\n  requests: {}\n  failures: {}\n  requests/s: {:.0f}\n", title,
             latencies.size(), tally.failures, rate);
  if (tally.first_error) fmt::print("  first error: {}\n", *tally.first_error);
  if (!latencies.empty()) {
    fmt::print("  latency ms: p50 {:.3f}  p90 {:.3f}  p99 {:.3f}\n",
               milliseconds(percentile(latencies, 0.50)),
               milliseconds(percentile(latencies, 0.90)),
               milliseconds(percentile(latencies, 0.99)));
  }
  return rate;
}

void print_time_wait(const Options& options) {
  const auto count = vellumo::bench::count_time_wait({options.port, options.engine_port});
  if (!count) {
    fmt::print("sockets in TIME_WAIT: unknown (no /proc/net/tcp)\n");
    return;
  }
  fmt::print(
      "sockets in TIME_WAIT after the run: {} (on engine port {}: {}; on API port {}, mostly "
      "the load's own connections: {})\n",
      count->total, options.engine_port, count->on_port[1], options.port, count->on_port[0]);
}

}  // namespace

int main(int argc, char** argv) {
  const auto options = parse_options(argc, argv);
  if (!options) return 2;
  const auto body = fetch_health_body(options->port);
  if (!body) return 1;

  fmt::print("connections: {} to each server, {} s on each in turns of {} s\n", kConnections,
             options->duration.count(), kTurn.count());
  Tallies tallies;
  {
    const vellumo::bench::BareHttpServer bare(*body, kServerThreads);
    tallies = run_turns(bare.port(), options->port,
                        static_cast<int>(options->duration / kTurn));
  }

  const double bare_rate = print_report(
      fmt::format("bare Beast server ({} threads, {}-byte body):", kServerThreads, body->size()),
      tallies.bare, options->duration);
  const double api_rate = print_report(fmt::format("API on port {}:", options->port),
                                       tallies.api, options->duration);
  if (bare_rate > 0) fmt::print("API / bare: {:.3f}\n", api_rate / bare_rate);
  print_time_wait(*options);
  return tallies.api.latencies.empty() ? 1 : 0;
}
