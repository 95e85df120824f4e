// Load driver for the local API's GET /health: a fixed number of kept-alive connections send
// requests back to back for a bounded time, then the rate and latency percentiles are printed.
// Starts nothing itself: the application must already be listening.
//
//   vellumo_health_bench [--port N] [--seconds S]      (defaults: 11435, 5)
#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <fmt/format.h>

namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;

constexpr int kConnections = 64;

struct Options {
  std::uint16_t port = 11435;
  std::chrono::seconds duration{5};
};

// What the connections measured together.
struct Tally {
  std::vector<Clock::duration> latencies;
  std::uint64_t failures = 0;
  std::optional<std::string> first_error;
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
    } else {
      std::cerr << "Bad argument: " << flag << " " << value << "\n";
      return std::nullopt;
    }
  }
  if (argc % 2 == 0) {
    std::cerr << "Usage: vellumo_health_bench [--port N] [--seconds S]\n";
    return std::nullopt;
  }
  return options;
}

// One kept-alive connection sending GET /health until `until`, one request in flight at a time.
// A failed exchange is counted and the connection is opened afresh.
net::awaitable<void> drive_connection(tcp::endpoint endpoint, Clock::time_point until,
                                      Tally& tally) {
  http::request<http::empty_body> request{http::verb::get, "/health", 11};
  request.set(http::field::host, "127.0.0.1");
  request.keep_alive(true);
  beast::flat_buffer buffer;
  std::optional<beast::tcp_stream> stream;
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

double milliseconds(Clock::duration duration) {
  return std::chrono::duration<double, std::milli>(duration).count();
}

// The latency below which `fraction` of the sorted latencies lie.
Clock::duration percentile(const std::vector<Clock::duration>& sorted, double fraction) {
  const auto index = static_cast<std::size_t>(fraction * static_cast<double>(sorted.size() - 1));
  return sorted[index];
}

void print_report(Tally& tally, Clock::duration elapsed) {
  auto& latencies = tally.latencies;
  std::sort(latencies.begin(), latencies.end());
  const double seconds = std::chrono::duration<double>(elapsed).count();
  fmt::print("connections: {}\nrequests: {}\nfailures: {}\nrequests/s: {:.0f}\n", kConnections,
             latencies.size(), tally.failures, static_cast<double>(latencies.size()) / seconds);
  if (tally.first_error) fmt::print("first error: {}\n", *tally.first_error);
  if (latencies.empty()) return;
  fmt::print("latency ms: p50 {:.3f}  p90 {:.3f}  p99 {:.3f}\n",
             milliseconds(percentile(latencies, 0.50)), milliseconds(percentile(latencies, 0.90)),
             milliseconds(percentile(latencies, 0.99)));
}

}  // namespace

int main(int argc, char** argv) {
  const auto options = parse_options(argc, argv);
  if (!options) return 2;

  // One thread drives every connection, so the tally needs no lock.
  net::io_context io;
  Tally tally;
  const tcp::endpoint endpoint(net::ip::address_v4::loopback(), options->port);
  const auto started = Clock::now();
  const auto until = started + options->duration;
  for (int i = 0; i < kConnections; ++i) {
    net::co_spawn(io, drive_connection(endpoint, until, tally), net::detached);
  }
  io.run();
  print_report(tally, Clock::now() - started);
  return tally.latencies.empty() ? 1 : 0;
}
