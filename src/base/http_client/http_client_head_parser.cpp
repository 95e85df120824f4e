/*
 * Gathers header lines, fed one at a time, into a single response head. A status line drops
 * whatever was gathered before, field lines add to it, and an empty line decides whether that head
 * is final. Once it is, later lines change nothing.
 */
#include "base/http_client/http_client_head_parser.h"

#include <charconv>

namespace vellumo {

namespace {

constexpr std::string_view kBlanks = " \t";

std::string_view trim_blanks(std::string_view text) {
  const auto first = text.find_first_not_of(kBlanks);
  // Text of blanks only ends here: `substr` would throw on npos.
  if (first == std::string_view::npos) {
    return {};
  }
  return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

std::string_view without_line_end(std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
    line.remove_suffix(1);
  }
  return line;
}

}  // namespace

bool HttpHeadParser::feed(std::string_view line) {
  if (complete_) {
    return false;
  }
  // Stripped first, so that a bare "\r\n" counts as the empty line ending a head.
  line = without_line_end(line);
  if (line.starts_with("HTTP/")) {
    start_head(line);
    return false;
  }
  if (!in_head_) {
    return false;
  }
  if (!line.empty()) {
    add_field(line);
    return false;
  }
  in_head_ = false;
  complete_ = head_is_final();
  return complete_;
}

// "HTTP/1.1 503 Service Unavailable", "HTTP/2 200": version, code, optional reason phrase.
void HttpHeadParser::start_head(std::string_view status_line) {
  head_ = HttpResponseHead{};
  in_head_ = true;
  const auto code_start = status_line.find(' ');
  if (code_start == std::string_view::npos) {
    return;
  }
  const std::string_view rest = status_line.substr(code_start + 1);
  const std::string_view code = rest.substr(0, rest.find(' '));
  std::from_chars(code.data(), code.data() + code.size(), head_.status);
  // For "503 Service Unavailable" the reason starts at offset 4. For "200" alone, offset 4 would
  // lie past the end and `substr` would throw.
  if (code.size() < rest.size()) {
    head_.reason = std::string(trim_blanks(rest.substr(code.size() + 1)));
  }
}

void HttpHeadParser::add_field(std::string_view line) {
  const bool continuation = line.front() == ' ' || line.front() == '\t';
  if (continuation) {
    if (!head_.headers.empty()) {
      std::string& value = head_.headers.back().value;
      // "a" continued by "  b" becomes "a b"; an empty value gains no leading space.
      value += value.empty() ? "" : " ";
      value += trim_blanks(line);
    }
    return;
  }
  // Only the first colon splits: "Host: a:80" gives "Host" and "a:80".
  const auto colon = line.find(':');
  if (colon == std::string_view::npos) {
    return;
  }
  head_.headers.push_back(HttpHeader{std::string(line.substr(0, colon)),
                                     std::string(trim_blanks(line.substr(colon + 1)))});
}

// Interim 1xx answers precede the real one; a followed redirect is replaced by the next head.
bool HttpHeadParser::head_is_final() const {
  if (head_.status >= 100 && head_.status < 200) {
    return false;
  }
  // 304 answers a conditional request and leads nowhere, so it is final even with a Location.
  const bool redirect = head_.status >= 300 && head_.status < 400 && head_.status != 304;
  return !(follows_redirects_ && redirect && head_.header("Location"));
}

}  // namespace vellumo
