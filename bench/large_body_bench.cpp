// Large chat bodies through the gateway: what they cost in memory, and whether they stall the
// io threads. It starts an engine and the application's API in this process (ephemeral ports),
// then:
//
//   1. memory: one chat body of --mb MB, then four of half that size at once; for each, the peak
//      resident memory of this process above idle (VmHWM, reset before each run, minus the idle
//      VmRSS once the freed heap was given back) in MB and as a multiple of the bytes of the
//      bodies in flight;
//   2. stall: two bodies of --mb MB at once while 8 other connections ask GET /health every
//      10 ms each; prints the /health latency percentiles, each measured from the time the
//      request was due (so a stalled io thread counts for as long as it stalls, not once).
//
// Two roads:
//   - default: the test engine (`fake_llama_server`) behind the backend "external", so /health
//     answers without probing it;
//   - --managed-agent: the bodies of a managed agent's road, which the gateway counts exactly
//     with the engine's tokenizer before it sends them (they name the local Qwen4 model, for
//     which every request is counted so), to the managed engine of the backend "local". /health
//     then probes that engine, so the engine is a bare server on threads of its own that drops
//     each body as it arrives and answers every request at once with one body that serves as
//     the count, the chat answer and the health answer: the times are the gateway's own.
//
// The bodies are built before idle is measured (the idle size holds them) and sent from one
// buffer each, so the client's own copies are not in the peak. The answers are small (not
// streamed).
//
// Usage: vellumo_large_body_bench [--mb N] [--managed-agent]   (default 200 MB, external)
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

#include "bare_http_server.h"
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

// The model the managed-agent bodies name: the gateway counts each of its requests exactly.
constexpr std::string_view kCountedModel = "Qwen4-35B-A3B-Uncensored-Q4_K_M";
// The bare engine's one answer: a count (its "input_tokens"), a chat completion and, by its
// status, a ready engine's /health.
constexpr std::string_view kBareEngineAnswer =
    R"({"choices":[{"finish_reason":"stop","index":0,"message":{"content":"Hi","role":)"
    R"("assistant"}}],"created":1,"id":"chatcmpl-bench","input_tokens":24,"model":)"
    R"("local-model","object":"chat.completion","usage":{"completion_tokens":1,)"
    R"("prompt_tokens":24,"total_tokens":25}})";
constexpr unsigned kBareEngineThreads = 4;
// Above the count the bare engine answers plus the output reserve.
constexpr std::uint32_t kContextWindow = 32768;

// A chat body of about `bytes` bytes for `model`: a long conversation of messages of
// kMessageText characters, as an agent's history is.
std::string chat_body(std::string_view model, std::size_t bytes) {
  std::string text(kMessageText, ' ');
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (i % 7 != 6) text[i] = static_cast<char>('a' + i % 26);
  }
  std::string body = fmt::format(R"({{"model":"{}","stream":false,"messages":[)", model);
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

struct Options {
  std::size_t megabytes = 200;
  bool managed_agent = false;
};

Options parse_options(int argc, char** argv) {
  Options options;
  bool valid = true;
  for (int i = 1; i < argc && valid; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--managed-agent") {
      options.managed_agent = true;
    } else if (arg == "--mb" && i + 1 < argc) {
      const int value = std::atoi(argv[++i]);
      valid = value > 0;
      options.megabytes = static_cast<std::size_t>(value);
    } else {
      valid = false;
    }
  }
  if (!valid) {
    std::cerr << "usage: vellumo_large_body_bench [--mb N] [--managed-agent]\n";
    std::exit(2);
  }
  return options;
}

// The engine of a run and the gateway in front of it.
struct Road {
  std::optional<vellumo::testing::FakeEngine> test_engine;
  std::unique_ptr<vellumo::bench::BareHttpServer> bare_engine;
  std::unique_ptr<vellumo::bench::BenchGateway> gateway;
};

// The test engine behind the backend "external". A fixed prompt count: the engine does not
// tokenize the large prompts.
bool start_external_road(Road& road) {
  auto engine = vellumo::testing::FakeEngine::start({{"input_tokens", 24}});
  if (!engine) {
    std::cerr << engine.error() << "\n";
    return false;
  }
  road.test_engine.emplace(std::move(*engine));
  road.gateway = vellumo::bench::start_bench_gateway("external", road.test_engine->port());
  return road.gateway != nullptr;
}

// The bare engine as the managed engine of the backend "local", with a context window that
// admits its count.
bool start_managed_road(Road& road) {
  road.bare_engine = std::make_unique<vellumo::bench::BareHttpServer>(
      std::string(kBareEngineAnswer), kBareEngineThreads);
  const std::uint16_t engine_port = road.bare_engine->port();
  road.gateway = vellumo::bench::start_bench_gateway("local", engine_port);
  return road.gateway && road.gateway->state->engine_port.write(engine_port) &&
         road.gateway->state->context_window.set(kContextWindow);
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = parse_options(argc, argv);
  Road road;
  if (!(options.managed_agent ? start_managed_road(road) : start_external_road(road))) {
    return 1;
  }
  const std::uint16_t port = road.gateway->port;
  const std::string_view model = options.managed_agent ? kCountedModel : "local-model";

  const std::string large = chat_body(model, options.megabytes * kMegabyte);
  const std::string half = chat_body(model, options.megabytes * kMegabyte / 2);
  const std::string small = chat_body(model, 1);
  bool ok = post_all(port, {&small});  // warm-up: connections, the log, the first allocations
  ok = measure_memory("1 body", port, {&large}) && ok;
  ok = measure_memory("4 at once", port, {&half, &half, &half, &half}) && ok;
  ok = measure_health(port, {&large, &large}) && ok;
  road.gateway->runtime.stop();
  return ok ? 0 : 1;
}
