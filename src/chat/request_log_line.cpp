/*
 * Builds and logs the entry for an arriving request. log_request_received first settles the stream
 * flag on the request, then formats the message around request_summary, fills the entry and hands
 * it to log_request_event. The summary holds sizes, counts and member names, not the prompt's own
 * text.
 */
#include "chat/request_log_line.h"

#include <utility>

#include <fmt/format.h>

#include "agents/cache_session.h"
#include "chat/chat_stage.h"
#include "chat/relay/prompt_chars.h"

namespace vellumo::chat {

namespace {

std::string counted(std::size_t n, std::string_view noun) {
  return fmt::format("{} {}{}", n, noun, n == 1 ? "" : "s");
}

std::string member_summary(const nlohmann::json& body, const std::string& name) {
  // For a body that is not an object, end() stands for "not found", so it reads as omitted.
  const auto member = body.is_object() ? body.find(name) : body.end();
  if (member == body.end()) {
    return name + " omitted";
  }
  if (member->is_string()) {
    return fmt::format("{} {} chars", name, text_char_count(member->get_ref<const std::string&>()));
  }
  if (member->is_array()) {
    // The noun is put together first, so three elements of "input" read "3 input items".
    return counted(member->size(), name + " item");
  }
  // Null lands here too: "prompt": null reads "prompt supplied", not "prompt omitted".
  return name + " supplied";
}

bool stream_requested(const nlohmann::json& body) {
  if (!body.is_object()) {
    return false;
  }
  const auto stream = body.find("stream");
  // The type is tested before get<bool>, which throws on another type; 1 and "true" count as no
  // stream.
  return stream != body.end() && stream->is_boolean() && stream->get<bool>();
}

}  // namespace

std::string request_summary(core::EndpointKind endpoint_kind, const nlohmann::json& body) {
  if (endpoint_kind == core::EndpointKind::chat_completions) {
    const auto messages = body.is_object() ? body.find("messages") : body.end();
    const std::size_t count =
        messages != body.end() && messages->is_array() ? messages->size() : 0;
    return counted(count, "message");
  }
  return member_summary(body,
                        endpoint_kind == core::EndpointKind::completions ? "prompt" : "input");
}

void log_request_received(ChatRequest& request) {
  // Must come first: the message and the entry below both read request.stream.
  request.stream = stream_requested(request.body);
  const std::string message =
      fmt::format("API received • POST /v1/{} • {} • stream={} | {}",
                  core::endpoint_kind_name(request.endpoint_kind),
                  request_summary(request.endpoint_kind, request.body), request.stream,
                  agents::derive_cache_session(request.headers, request.body));
  auto entry = request_entry(request, core::LogLevel::info, "request", message);
  entry.model = request.model;
  entry.stream = request.stream;
  entry.bytes = request.body_bytes;
  entry.context_window = request.context_window;
  log_request_event(request, std::move(entry));
}

}  // namespace vellumo::chat
