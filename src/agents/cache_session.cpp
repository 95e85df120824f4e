/*
 * Builds the log tag from parts worked out separately: the harness name, a hash of the session
 * header, a hash of the opening messages and the message count. derive_cache_session only supplies
 * the process key; cache_session_tag does the work. Each hash input is first gathered as one byte
 * string that starts with a version label, then hashed whole. Absent or oddly typed input turns
 * into a marker word instead of an error, so a malformed body still gets a tag.
 */
#include "agents/cache_session.h"

#include <array>
#include <cstdint>
#include <random>

#include <fmt/format.h>

#include "agents/message_text.h"
#include "agents/client_harness.h"
#include "base/utf8.h"

namespace vellumo::agents {

namespace {

constexpr std::size_t kMaxSessionIdentityBytes = 256;
constexpr std::size_t kPrefixMessages = 2;
constexpr std::size_t kPrefixContentBytes = 4096;
constexpr std::size_t kPrefixPartTypes = 4;
constexpr std::string_view kOwnSessionHeader = "x-vellumo-session-id";
constexpr std::array<std::string_view, 4> kSessionHeaders = {
    kOwnSessionHeader, "x-opencode-session-id", "x-session-id", "x-conversation-id"};

// The key of this process run. The tag only correlates log lines, so a random source that fails
// must not take the request path down: the standard library's device is the fall-back.
SipHashKey draw_process_key() {
  SipHashKey key{};
  if (!random_bytes(key)) {
    std::random_device device;
    for (auto& byte : key) {
      byte = static_cast<std::uint8_t>(device());
    }
  }
  return key;
}

// The function-local static is initialised once even when threads race to the first call, so every
// tag of the run is hashed with the same key.
const SipHashKey& process_key() {
  static const SipHashKey key = draw_process_key();
  return key;
}

// Padded with leading zeros to a fixed width: a hash of 0xab prints as 00000000000000ab.
std::string hash_hex(const SipHashKey& key, std::string_view bytes) {
  return fmt::format("{:016x}", siphash13(key, bytes));
}

// The byte order is fixed by the shifts, not by the host: 300 (0x012c) becomes 2c 01 and six zero
// bytes.
void append_u64_le(std::string& out, std::uint64_t value) {
  for (int i = 0; i < 8; ++i) {
    out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
  }
}

// The trimmed identity of the first present and readable session header. Empty when there is
// none, or when the one taken is empty or too long: no later header stands in for it.
std::string session_identity(const RequestHeaders& headers) {
  for (std::string_view name : kSessionHeaders) {
    if (const auto value = readable_header(headers, name)) {
      const std::string_view trimmed = trim_unicode_whitespace(*value);
      // An overlong identity is dropped, not cut: cutting would give two identities with the same
      // first 256 bytes one hash.
      return trimmed.size() > kMaxSessionIdentityBytes ? std::string() : std::string(trimmed);
    }
  }
  return {};
}

std::string session_field(const SipHashKey& key, const RequestHeaders& headers,
                          ClientHarness harness) {
  const std::string identity = session_identity(headers);
  if (identity.empty()) {
    return "missing";
  }
  std::string input = "cache-session-v1";
  // Tests presence, not readability: an unreadable own header still scopes an identity that came
  // from a later header.
  if (has_header(headers, kOwnSessionHeader)) {
    input += "scoped-harness:";
    input += client_harness_name(harness);
    input.push_back('\0');
  }
  input += identity;
  return hash_hex(key, input);
}

void append_prefix_content(std::string& input, const nlohmann::json& message) {
  if (!message.is_object() || !message.contains("content")) {
    input += "missing";
    return;
  }
  const nlohmann::json& content = message["content"];
  if (content.is_string()) {
    const auto& text = content.get_ref<const std::string&>();
    // The full length goes in before the cut, so long texts that differ only in length past the
    // limit still hash apart: 5000 bytes add the number 5000 and their first 4096 bytes.
    append_u64_le(input, text.size());
    input.append(text, 0, kPrefixContentBytes);
  } else if (content.is_array()) {
    input += "multimodal";
    // An array adds its full length but only the types of its first four parts; the text inside
    // the parts does not affect the hash.
    append_u64_le(input, content.size());
    for (std::size_t i = 0; i < content.size() && i < kPrefixPartTypes; ++i) {
      input += string_member(content[i], "type").value_or("?");
    }
  } else {
    input += "structured";
  }
}

void append_prefix_message(std::string& input, const nlohmann::json& message) {
  input += message_role(message).value_or("?");
  input.push_back('\0');
  append_prefix_content(input, message);
  // 0xff never occurs in UTF-8 text, so a role or content string cannot imitate this end mark.
  input.push_back('\xff');
}

std::string prefix_field(const SipHashKey& key, const nlohmann::json* messages) {
  if (messages == nullptr || messages->empty()) {
    return "none";
  }
  std::string input = "cache-prefix-hint-v1";
  // Later messages are left out, so the hash stays the same while a conversation grows beyond its
  // first two.
  for (std::size_t i = 0; i < messages->size() && i < kPrefixMessages; ++i) {
    append_prefix_message(input, (*messages)[i]);
  }
  return hash_hex(key, input);
}

const nlohmann::json* messages_array(const nlohmann::json& body) {
  if (!body.is_object()) {
    return nullptr;
  }
  // The result points into `body` and is valid only as long as that is.
  const auto messages = body.find("messages");
  return messages != body.end() && messages->is_array() ? &*messages : nullptr;
}

}  // namespace

std::string cache_session_tag(const SipHashKey& key, const RequestHeaders& headers,
                              const nlohmann::json& body) {
  const nlohmann::json* messages = messages_array(body);
  const ClientHarness harness = detect_client_harness(headers);
  return fmt::format("client={} session={} prefix={} messages={}", client_harness_name(harness),
                     session_field(key, headers, harness), prefix_field(key, messages),
                     messages == nullptr ? 0 : messages->size());
}

std::string derive_cache_session(const RequestHeaders& headers, const nlohmann::json& body) {
  return cache_session_tag(process_key(), headers, body);
}

}  // namespace vellumo::agents
