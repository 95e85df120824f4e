// Streaming overhead of the gateway: the same streamed chat answer of the test engine, fetched
// directly from the engine and through the application's API (in this process, backend "local"
// pointed at the engine), one request to each in turn. Prints the median time to the first byte
// (the answer's head) and to the first streamed chunk, the median total time and the events per
// second once the answer has begun, for both, the median of what each gateway request took more
// than the direct one before it, and the ratios gateway / direct. Events, not HTTP chunks, are
// counted: the relay keeps the bytes but not how the engine cut them.
//
// Usage: vellumo_stream_relay_bench [--requests N] [--pieces N]
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio.hpp>
#include <boost/beast.hpp>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "bench_gateway.h"
#include "fakes/fake_engine.h"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using Clock = std::chrono::steady_clock;

struct Settings {
  int requests = 50;
  int pieces = 200;
};

// One streamed answer as the client saw it.
struct StreamTiming {
  double first_byte_ms = 0;  // the head of the answer
  double first_chunk_ms = 0;
  double total_ms = 0;
  std::uint64_t events = 0;  // "data: " lines of the event stream
};

std::uint64_t count_events(std::string_view stream) {
  std::uint64_t events = 0;
  for (std::size_t at = stream.find("data: "); at != std::string_view::npos;
       at = stream.find("data: ", at + 1)) {
    events += at == 0 || stream[at - 1] == '\n';
  }
  return events;
}

// Posts a streamed chat request to 127.0.0.1:`port` over one fresh connection and reads the
// chunked answer, noting when its first body chunk and its end arrive.
StreamTiming fetch_stream(std::uint16_t port, const std::string& body) {
  asio::io_context io;
  beast::tcp_stream stream(io);
  stream.connect({asio::ip::address_v4::loopback(), port});
  http::request<http::string_body> request{http::verb::post, "/v1/chat/completions", 11};
  request.set(http::field::host, "127.0.0.1");
  request.set(http::field::content_type, "application/json");
  request.body() = body;
  request.prepare_payload();

  StreamTiming timing;
  std::optional<Clock::time_point> first_chunk;
  std::string received;
  http::response_parser<http::empty_body> parser;
  parser.body_limit(boost::none);
  auto on_chunk = [&](std::uint64_t, std::string_view data, beast::error_code&) {
    if (!first_chunk && !data.empty()) first_chunk = Clock::now();
    received += data;
    return data.size();
  };
  parser.on_chunk_body(on_chunk);

  const auto start = Clock::now();
  http::write(stream, request);
  beast::flat_buffer buffer;
  http::read_header(stream, buffer, parser);
  const auto first_byte = Clock::now();
  http::read(stream, buffer, parser);
  const auto end = Clock::now();
  if (parser.get().result_int() != 200) {
    throw std::runtime_error(fmt::format("HTTP {} from port {}", parser.get().result_int(), port));
  }
  const auto ms = [](Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
  };
  timing.first_byte_ms = ms(first_byte - start);
  timing.first_chunk_ms = ms(first_chunk.value_or(end) - start);
  timing.total_ms = ms(end - start);
  timing.events = count_events(received);
  return timing;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

struct Summary {
  double first_byte_ms;
  double first_chunk_ms;
  double total_ms;
  double events_per_second;
};

// The answers of one endpoint, summed up once the run is over.
class Samples {
 public:
  void add(const StreamTiming& timing) {
    first_byte_.push_back(timing.first_byte_ms);
    first_chunk_.push_back(timing.first_chunk_ms);
    total_.push_back(timing.total_ms);
    events_ += timing.events;
    // The streaming phase only: the rate at which events arrive once the answer has begun.
    streaming_seconds_ += (timing.total_ms - timing.first_chunk_ms) / 1000.0;
  }

  Summary summary() const {
    const double rate =
        streaming_seconds_ > 0 ? static_cast<double>(events_) / streaming_seconds_ : 0;
    return {median(first_byte_), median(first_chunk_), median(total_), rate};
  }

 private:
  std::vector<double> first_byte_, first_chunk_, total_;
  std::uint64_t events_ = 0;
  double streaming_seconds_ = 0;
};

struct Comparison {
  Summary direct;
  Summary gateway;
  // Medians of what each gateway request took more than the direct request before it.
  double first_byte_overhead_ms;
  double first_chunk_overhead_ms;
};

// Alternates between the engine and the gateway, so that both see the machine in the same
// state (a shared machine's speed drifts over a run), and compares each pair.
Comparison measure(std::uint16_t direct_port, std::uint16_t gateway_port, const std::string& body,
                   int requests) {
  Samples direct, gateway;
  std::vector<double> first_byte_overheads, first_chunk_overheads;
  for (int i = 0; i < requests; ++i) {
    const StreamTiming engine = fetch_stream(direct_port, body);
    const StreamTiming relayed = fetch_stream(gateway_port, body);
    direct.add(engine);
    gateway.add(relayed);
    first_byte_overheads.push_back(relayed.first_byte_ms - engine.first_byte_ms);
    first_chunk_overheads.push_back(relayed.first_chunk_ms - engine.first_chunk_ms);
  }
  return {direct.summary(), gateway.summary(), median(first_byte_overheads),
          median(first_chunk_overheads)};
}

Settings parse_settings(int argc, char** argv) {
  Settings settings;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view flag = argv[i];
    const int value = std::atoi(argv[i + 1]);
    if (flag == "--requests" && value > 0) {
      settings.requests = value;
    } else if (flag == "--pieces" && value > 0) {
      settings.pieces = value;
    } else {
      std::cerr << "usage: vellumo_stream_relay_bench [--requests N] [--pieces N]\n";
      std::exit(2);
    }
  }
  return settings;
}

}  // namespace

int main(int argc, char** argv) {
  const Settings settings = parse_settings(argc, argv);
  std::vector<std::string> pieces(static_cast<std::size_t>(settings.pieces), " tok");
  auto engine = vellumo::testing::FakeEngine::start({{"answers", {{{"pieces", pieces}}}}});
  if (!engine) {
    std::cerr << engine.error() << "\n";
    return 1;
  }

  auto gateway = vellumo::bench::start_bench_gateway("local", engine->port());
  if (!gateway) return 1;

  const std::string body = nlohmann::json{
      {"model", "local-model"},
      {"stream", true},
      {"messages", {{{"role", "user"}, {"content", "Say hello."}}}}}.dump();
  try {
    (void)measure(engine->port(), gateway->port, body, 3);  // warm-up
    const Comparison run = measure(engine->port(), gateway->port, body, settings.requests);
    const auto row = [](std::string_view name, const Summary& s) {
      std::cout << fmt::format(
          "{:<8} first byte {:7.3f} ms   first chunk {:7.3f} ms   total {:7.3f} ms   {:8.0f} "
          "events/s\n",
          name, s.first_byte_ms, s.first_chunk_ms, s.total_ms, s.events_per_second);
    };
    row("direct", run.direct);
    row("gateway", run.gateway);
    std::cout << fmt::format(
        "gateway - direct, median of the pairs: first byte +{:.3f} ms   first chunk +{:.3f} ms\n",
        run.first_byte_overhead_ms, run.first_chunk_overhead_ms);
    std::cout << fmt::format("gateway / direct: total {:.3f}   events/s {:.3f}\n",
                             run.gateway.total_ms / run.direct.total_ms,
                             run.gateway.events_per_second / run.direct.events_per_second);
  } catch (const std::exception& error) {
    std::cerr << "bench failed: " << error.what() << "\n";
    gateway->runtime.stop();
    return 1;
  }
  gateway->runtime.stop();
  return 0;
}
