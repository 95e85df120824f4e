/*
 * Serves one socket in a loop: each request is parsed, copied into an IncomingRequest with
 * lower-case header names, recorded, answered through answer_request and delivered. The kind of
 * reply picks the writer, and the writer's result decides whether another request is read. When
 * the loop ends, the sending side is shut down.
 */
#include "http_session.h"

#include <algorithm>
#include <cctype>

#include "generation_delivery.h"
#include "response_writer.h"
#include "routes.h"

namespace vellumo::fake_engine {

namespace {

// Above the gateway's own request limit (256 MiB), so every body the gateway forwards is taken.
constexpr std::uint64_t kBodyLimit = 512ull * 1024 * 1024;

std::string lower_case(std::string_view text) {
  std::string lower(text);
  // std::tolower is undefined for negative values, which a plain char can hold for non-ASCII
  // bytes, hence the unsigned parameter.
  std::ranges::transform(lower, lower.begin(),
                         [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower;
}

IncomingRequest incoming_from(const http::request<http::string_body>& request) {
  IncomingRequest incoming{
      .method = std::string(request.method_string()),
      .target = std::string(request.target()),
      .body = request.body(),
  };
  for (const auto& field : request) {
    // Names that differ only in case share one entry, and repeated fields are joined in order:
    // values "a" and "b" become "a, b".
    auto [entry, inserted] =
        incoming.headers.try_emplace(lower_case(field.name_string()), field.value());
    if (!inserted) entry->second += ", " + std::string(field.value());
  }
  return incoming;
}

net::awaitable<bool> deliver(tcp::socket& socket, beast::flat_buffer& buffer, const Reply& reply,
                             EngineState& state, const ResponseContext& context) {
  bool reusable = false;
  if (const auto* fixed = std::get_if<FixedReply>(&reply)) {
    reusable = co_await write_fixed(socket, *fixed, context);
  } else {
    reusable = co_await deliver_generation(socket, buffer, std::get<GenerationReply>(reply), state,
                                           context);
  }
  co_return reusable;
}

}  // namespace

net::awaitable<void> serve_connection(tcp::socket socket, EngineState& state,
                                      RequestRecorder& recorder) {
  // Lives across requests because a read may take in bytes of the next one, which must be kept for
  // the next round.
  beast::flat_buffer buffer;
  for (bool serving = true; serving;) {
    // A parser holds a single message, so each request needs a new one.
    http::request_parser<http::string_body> parser;
    parser.body_limit(kBodyLimit);
    const auto [error, read] = co_await http::async_read(socket, buffer, parser, as_value);
    if (error) break;
    const auto& request = parser.get();
    const IncomingRequest incoming = incoming_from(request);
    // Recording comes before answering, so a request is recorded even if its delivery then ends
    // the connection.
    recorder.append(incoming);
    const ResponseContext context{
        .origin = incoming.header("origin"),
        .keep_alive = request.keep_alive(),
        .version = request.version(),
    };
    const Reply reply = answer_request(incoming, state);
    serving = co_await deliver(socket, buffer, reply, state, context);
  }
  // The client may already be gone; the overload with an error code keeps that from throwing.
  beast::error_code ignored;
  socket.shutdown(tcp::socket::shutdown_send, ignored);
}

}  // namespace vellumo::fake_engine
