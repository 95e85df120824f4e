// Large chat bodies through the gateway: what they cost in memory, and whether they stall the
// io threads. It starts the test engine (`fake_llama_server`) and the application's API in this
// process (backend "external" pointed at the engine, so /health answers without probing it, and
// ephemeral ports), then:
//
//   1. memory: one chat body of --mb MB, then four of half that size at once; for each, the peak
//      resident memory of this process above idle (VmHWM, reset before each run, minus the idle
//      VmRSS once the freed heap was given back) in MB and as a multiple of the bytes of the
//      bodies in flight;
//   2. stall: two bodies of --mb MB at once while 8 other connections ask GET /health every
//      10 ms each; prints the /health latency percentiles, each measured from the time the
//      request was due (so a stalled io thread counts for as long as it stalls, not once).
//
// The bodies are built before idle is measured (the idle size holds them) and sent from one
// buffer each, so the client's own copies are not in the peak. The answers are small (not streamed).
//
// Usage: vellumo_large_body_bench [--mb N]   (default 200)
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio.hpp>
#include <boost/beast.hpp>
#include <fmt/format.h>

#include "bench_gateway.h"
#include "fakes/fake_engine.h"
#include "resident_memory.h"

namespace {

using vellumo::bench::idle_resident;
using vellumo::bench::reset_peak;
using vellumo::bench::status_bytes;
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using Clock = std::chrono::steady_clock;
using tcp = asio::ip::tcp;

constexpr std::size_t kMegabyte = 1000 * 1000;
constexpr std::size_t kMessageText = 4000;  // characters of each message's content
constexpr int kHealthConnections = 8;
constexpr auto kHealthInterval = std::chrono::milliseconds(10);

// A chat body of about `bytes` bytes: a long conversation of messages of kMessageText
// characters, as an agent's history is.
std::string chat_body(std::size_t bytes) {
  std::string text(kMessageText, ' ');
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (i % 7 != 6) text[i] = static_cast<char>('a' + i % 26);
  }
  std::string body = R"({"model":"local-model","stream":false,"messages":[)";
  body.reserve(bytes + kMessageText + 64);
  for (std::size_t n = 0; body.size() < bytes; ++n) {
    if (n > 0) body += ',';
    body += n % 2 == 0 ? R"({"role":"user","content":")" : R"({"role":"assistant","content":")";
    body += text;
    body += R"("})";
  }
  body += "]}";
  return body;
}

double mb(std::uint64_t bytes) { return static_cast<double>(bytes) / kMegabyte; }

double ms(Clock::duration duration) {
  return std::chrono::duration<double, std::milli>(duration).count();
}

// Posts `body` to the chat route of 127.0.0.1:`port` over a fresh connection, straight from its
// buffer, and answers the status of the reply.
unsigned post_chat(std::uint16_t port, const std::string& body) {
  asio::io_context io;
  tcp::socket socket(io);
  socket.connect({asio::ip::address_v4::loopback(), port});
  const std::string head = fmt::format(
      "POST /v1/chat/completions HTTP/1.1\r\nHost: 127.0.0.1:{}\r\n"
      "Content-Type: application/json\r\nContent-Length: {}\r\n\r\n",
      port, body.size());
  asio::write(socket, std::vector<asio::const_buffer>{asio::buffer(head), asio::buffer(body)});
  beast::flat_buffer buffer;
  http::response<http::string_body> reply;
  http::read(socket, buffer, reply);
  return reply.result_int();
}

// Posts every body at once, one thread each, and waits for all the answers. False when one
// was not a 200.
bool post_all(std::uint16_t port, const std::vector<const std::string*>& bodies) {
  std::atomic<bool> all_ok = true;
  std::vector<std::thread> senders;
  for (const std::string* body : bodies) {
    senders.emplace_back([&, body] {
      try {
        const unsigned status = post_chat(port, *body);
        if (status != 200) {
          std::cerr << "chat answered HTTP " << status << "\n";
          all_ok = false;
        }
      } catch (const std::exception& error) {
        std::cerr << "chat failed: " << error.what() << "\n";
        all_ok = false;
      }
    });
  }
  for (auto& sender : senders) sender.join();
  return all_ok;
}

// Sends `bodies` at once and prints the peak resident memory above idle.
bool measure_memory(std::string_view name, std::uint16_t port,
                    const std::vector<const std::string*>& bodies) {
  std::uint64_t in_flight = 0;
  for (const std::string* body : bodies) in_flight += body->size();
  const std::uint64_t idle = idle_resident();
  reset_peak();
  const auto started = Clock::now();
  const bool ok = post_all(port, bodies);
  const auto took = Clock::now() - started;
  const std::uint64_t peak = status_bytes("VmHWM");
  const std::uint64_t above = peak > idle ? peak - idle : 0;
  fmt::print("{:<10} idle {:6.1f} MB   in flight {:6.1f} MB   peak above idle {:7.1f} MB = "
             "{:.2f} x the bodies   ({:.0f} ms)\n",
             name, mb(idle), mb(in_flight), mb(above),
             static_cast<double>(above) / static_cast<double>(in_flight), ms(took));
  return ok;
}

// GET /health on one kept-alive connection every kHealthInterval until `stop`; each latency is
// counted from the time the request was due.
void drive_health(std::uint16_t port, const std::atomic<bool>& stop,
                  std::vector<Clock::duration>& latencies) {
  asio::io_context io;
  beast::tcp_stream stream(io);
  stream.connect(tcp::endpoint{asio::ip::address_v4::loopback(), port});
  http::request<http::empty_body> request{http::verb::get, "/health", 11};
  request.set(http::field::host, fmt::format("127.0.0.1:{}", port));
  beast::flat_buffer buffer;
  for (auto due = Clock::now(); !stop; due += kHealthInterval) {
    std::this_thread::sleep_until(due);
    http::write(stream, request);
    http::response<http::string_body> reply;
    http::read(stream, buffer, reply);
    latencies.push_back(Clock::now() - due);
  }
}

Clock::duration percentile(const std::vector<Clock::duration>& sorted, double fraction) {
  return sorted[static_cast<std::size_t>(fraction * static_cast<double>(sorted.size() - 1))];
}

// Sends `bodies` at once while the /health connections run, and prints their latencies.
bool measure_health(std::uint16_t port, const std::vector<const std::string*>& bodies) {
  std::atomic<bool> stop = false;
  std::vector<std::vector<Clock::duration>> per_connection(kHealthConnections);
  std::vector<std::thread> probes;
  for (auto& latencies : per_connection) {
    probes.emplace_back([&] { drive_health(port, stop, latencies); });
  }
  const auto started = Clock::now();
  const bool ok = post_all(port, bodies);
  const auto took = Clock::now() - started;
  stop = true;
  for (auto& probe : probes) probe.join();
  std::vector<Clock::duration> all;
  for (const auto& latencies : per_connection) all.insert(all.end(), latencies.begin(), latencies.end());
  std::sort(all.begin(), all.end());
  if (all.empty()) return false;
  fmt::print("/health during {} bodies of {:.0f} MB ({:.0f} ms): {} requests   p50 {:.2f} ms   "
             "p99 {:.2f} ms   max {:.2f} ms\n",
             bodies.size(), mb(bodies.front()->size()), ms(took), all.size(),
             ms(percentile(all, 0.50)), ms(percentile(all, 0.99)), ms(all.back()));
  return ok;
}

std::size_t parse_megabytes(int argc, char** argv) {
  if (argc == 1) return 200;
  const int value = argc == 3 && std::string_view(argv[1]) == "--mb" ? std::atoi(argv[2]) : 0;
  if (value <= 0) {
    std::cerr << "usage: vellumo_large_body_bench [--mb N]\n";
    std::exit(2);
  }
  return static_cast<std::size_t>(value);
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t megabytes = parse_megabytes(argc, argv);
  // A fixed prompt count: the engine does not tokenize the large prompts.
  auto engine = vellumo::testing::FakeEngine::start({{"input_tokens", 24}});
  if (!engine) {
    std::cerr << engine.error() << "\n";
    return 1;
  }
  auto gateway = vellumo::bench::start_bench_gateway("external", engine->port());
  if (!gateway) return 1;
  const std::uint16_t port = gateway->port;

  const std::string large = chat_body(megabytes * kMegabyte);
  const std::string half = chat_body(megabytes * kMegabyte / 2);
  const std::string small = chat_body(1);
  bool ok = post_all(port, {&small});  // warm-up: connections, the log, the first allocations
  ok = measure_memory("1 body", port, {&large}) && ok;
  ok = measure_memory("4 at once", port, {&half, &half, &half, &half}) && ok;
  ok = measure_health(port, {&large, &large}) && ok;
  gateway->runtime.stop();
  return ok ? 0 : 1;
}
