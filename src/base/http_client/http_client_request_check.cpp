/*
 * Refuses a request at its first fault, looking at the method, then the header fields in order,
 * then the bearer token, so one with several faults reports a single error. The method and header
 * names must consist of listed characters, whereas header values and the token are refused just
 * for control bytes. The request itself is never altered.
 */
#include "base/http_client/http_client_request_check.h"

#include <algorithm>
#include <string_view>

#include "base/http_client/http_client_field_name.h"

namespace vellumo {

namespace {

// RFC 9110 tchar: the characters of methods and header names.
bool is_token_char(unsigned char c) {
  static constexpr std::string_view kSymbols = "!#$%&'*+-.^_`|~";
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
         kSymbols.find(static_cast<char>(c)) != std::string_view::npos;
}

bool is_token(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return is_token_char(c); });
}

// Control bytes would end the field or the head early and let the value smuggle its own.
bool has_control_byte(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    // Where char is signed, a UTF-8 byte such as 0xC3 would be negative, compare below 0x20 and be
    // refused without this cast.
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F;
  });
}

Result<void> check_header(const HttpHeader& header) {
  if (!is_token(header.name)) {
    return fail("HTTP request refused: a header name is not a valid token");
  }
  if (same_field_name(header.name, "Authorization")) {
    return fail("HTTP request refused: give the Authorization credential as a bearer token");
  }
  // Runs after the name check, so the name quoted in the error is known to hold token characters
  // only.
  if (has_control_byte(header.value)) {
    return fail("HTTP request refused: the value of header " + header.name +
                " contains a control character");
  }
  return {};
}

}  // namespace

Result<void> check_http_request(const HttpRequest& request) {
  if (!is_token(request.method)) {
    return fail("HTTP request refused: the method is not a valid token");
  }
  for (const HttpHeader& header : request.headers) {
    if (auto checked = check_header(header); !checked) {
      return checked;
    }
  }
  // An absent token is accepted; one that is present but empty is refused.
  if (request.bearer_token) {
    if (request.bearer_token->empty()) {
      return fail("HTTP request refused: the bearer token is empty");
    }
    if (has_control_byte(*request.bearer_token)) {
      return fail("HTTP request refused: the bearer token contains a control character");
    }
  }
  return {};
}

}  // namespace vellumo
