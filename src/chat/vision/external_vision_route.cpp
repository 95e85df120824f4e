#include "chat/vision/external_vision_route.h"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "base/http_client/http_client.h"
#include "base/http_headers.h"
#include "base/utf8.h"
#include "base/utf8_prefix.h"
#include "chat/chat_stage.h"
#include "chat/gateway_error.h"
#include "chat/large_body_work.h"
#include "chat/forwarding/upstream_request.h"
#include "chat/forwarding/upstream_send.h"
#include "chat/vision/vl_endpoint_request.h"
#include "chat/vision/vl_endpoint_url.h"

// GCC 12 reports a false mismatched-new-delete on Asio's allocation of this file's coroutine
// frames (awaitable_frame_base's operator new and delete do match).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
namespace vellumo::chat {

namespace {

using core::LogLevel;

// How much of an error body the client's answer quotes, in characters.
constexpr std::size_t kErrorDetailChars = 500;

// Where and as what the request goes, from one read of the Vision settings.
struct VisionTarget {
  std::string url;
  std::string api_key;
  std::string model;  // trimmed
};

std::expected<VisionTarget, api::CompleteResponse> read_vision_target(const ChatRequest& request) {
  // A copy taken under the lock: nothing of the settings is held across the awaits below.
  auto config = request.state->vl_config.get();
  if (!config) {
    return std::unexpected(refuse(request.request_id, http::status::internal_server_error,
                                  "Vision configuration unavailable"));
  }
  auto url = normalize_vl_chat_url(config->endpoint);
  if (!url) {
    return std::unexpected(
        refuse(request.request_id, http::status::bad_request, std::move(url.error())));
  }
  std::string model(trim_unicode_whitespace(config->model));
  if (model.empty()) {
    return std::unexpected(
        refuse(request.request_id, http::status::bad_request, "No Vision model selected"));
  }
  return VisionTarget{std::move(*url), std::move(config->api_key), std::move(model)};
}

// The body as sent: the client's document (taken over, and freed once written) with the
// configured model in place of its own.
std::string vision_body(nlohmann::json body, const std::string& model, std::uint64_t body_bytes) {
  if (body.is_object()) {
    body["model"] = model;
  }
  return upstream_body_text(body, body_bytes);
}

api::CompleteResponse transport_failed(const ChatRequest& request, const std::string& error) {
  log_request_event(request, request_entry(request, LogLevel::error, "vision",
                                           "External Vision transport failed: " + error));
  return refuse(request.request_id, http::status::bad_gateway,
                "External Vision provider unavailable: " + error);
}

// A status outside 2xx: its body, read as text, quoted in the 502.
boost::asio::awaitable<api::CompleteResponse> provider_refused(const ChatRequest& request,
                                                               int status, HttpStream& body) {
  const UpstreamBody read = co_await read_upstream_body(nullptr, body);
  const auto* bytes = std::get_if<std::string>(&read);
  const std::string text = lossy_utf8(bytes ? std::string_view(*bytes) : std::string_view());
  const std::string number = std::to_string(status);
  log_request_event(request, request_entry(request, LogLevel::error, "vision",
                                           "External Vision provider returned HTTP " + number));
  co_return refuse(request.request_id, http::status::bad_gateway,
                   "External Vision provider HTTP " + number + ": " +
                       std::string(first_utf8_chars(text, kErrorDetailChars)));
}

// What the relay of a successful answer owns while the body streams.
struct RelayedBody {
  std::shared_ptr<HttpClient> http;  // keeps the client of the transfer alive
  HttpStream stream;
};

// Passes the endpoint's bytes on as they arrive. A failed transfer throws, which ends the
// connection without the final chunk, so the client never takes a cut body for a whole one.
boost::asio::awaitable<api::StreamEnd> relay_bytes(std::shared_ptr<RelayedBody> body,
                                                   api::ChunkWriter& writer) {
  for (;;) {
    auto chunk = co_await body->stream.next_chunk();
    if (!chunk) {
      throw std::runtime_error("External Vision stream failed: " + chunk.error());
    }
    if (!*chunk) {
      co_return api::StreamEnd::complete;
    }
    auto written = co_await writer.write(**chunk);
    if (!written) {
      co_return api::StreamEnd::client_left;
    }
  }
}

api::Response relay_success(const ChatRequest& request, const HttpResponseHead& head,
                            HttpStream stream) {
  api::StreamingResponse answer;
  answer.status = http::status::ok;
  answer.headers.set(http::field::content_type,
                     header_value_str(head.header("Content-Type"))
                         .value_or("application/json"));
  auto body = std::make_shared<RelayedBody>(RelayedBody{request.state->http, std::move(stream)});
  answer.produce = [body](api::ChunkWriter& writer) { return relay_bytes(body, writer); };
  return with_request_id(api::Response(std::move(answer)), request.request_id);
}

// Sends the request and turns what came back into the client's answer.
boost::asio::awaitable<api::Response> call_vision(const ChatRequest& request,
                                                  vellumo::HttpRequest upstream) {
  auto started = co_await request.state->http->stream(std::move(upstream));
  if (!started) {
    co_return transport_failed(request, started.error());
  }
  auto head = co_await started->headers();
  if (!head) {
    co_return transport_failed(request, head.error());
  }
  if (head->status < 200 || head->status > 299) {
    co_return co_await provider_refused(request, head->status, *started);
  }
  co_return relay_success(request, *head, std::move(*started));
}

// The route itself. The request is held on the heap: a coroutine frame holding it whole trips
// GCC 12's false mismatched-new-delete warning on Asio's frame allocation.
boost::asio::awaitable<api::Response> route_owned_request(std::unique_ptr<ChatRequest> request) {
  auto target = read_vision_target(*request);
  if (!target) {
    co_return std::move(target.error());
  }
  log_request_event(*request, request_entry(*request, LogLevel::info, "vision",
                                            "Routing multimodal chat to external Vision model: " +
                                                target->model));
  std::string body_text = co_await run_body_work(*request, [&request, &target] {
    return vision_body(std::move(request->body), target->model, request->body_bytes);
  });
  vellumo::HttpRequest upstream =
      vl_post_json_request(std::move(target->url), std::move(body_text), target->api_key,
                           request->timing.external_vision_chat);
  co_return co_await call_vision(*request, std::move(upstream));
}

}  // namespace

bool routes_to_external_vision(const ChatRequest& request) {
  return request.endpoint_kind == core::EndpointKind::chat_completions && request.external_vision;
}

boost::asio::awaitable<api::Response> route_to_external_vision(ChatRequest request) {
  return route_owned_request(std::make_unique<ChatRequest>(std::move(request)));
}

}  // namespace vellumo::chat

#pragma GCC diagnostic pop
