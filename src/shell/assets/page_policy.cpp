/*
 * Makes a page's policy text and puts it into the page: hash sources are spliced into a copy of
 * the policy, and the result is wrapped in a meta element inserted into a copy of the HTML. The
 * hashes have to be added first, because the element takes the policy as finished text. No state
 * is shared between the steps.
 */
#include "shell/assets/page_policy.h"

#include <algorithm>
#include <cctype>

namespace vellumo::shell {

namespace {

// The space after each semicolon matters: with_script_hash_sources knows a directive by the space
// before its name.
constexpr std::string_view kPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
    "img-src 'self' data: blob:; font-src 'self'; "
    "connect-src 'self' http://127.0.0.1:11435 ws://127.0.0.1:11435; object-src 'none'; "
    "base-uri 'none'; frame-ancestors 'none'";

constexpr std::string_view kScriptDirective = "script-src";

bool equal_ignoring_case(char a, char b) {
  // The casts are needed because std::tolower is undefined for a negative char, which a byte of
  // UTF-8 text can be.
  return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
}

// Where the content of the document's head starts: just past its start tag "<head>" or
// "<head ...>"; none without one.
std::optional<std::size_t> head_content_start(std::string_view html) {
  constexpr std::string_view kTag = "<head";
  for (auto at = html.begin();;) {
    at = std::search(at, html.end(), kTag.begin(), kTag.end(), equal_ignoring_case);
    if (at == html.end()) return std::nullopt;
    const auto after = at + static_cast<std::ptrdiff_t>(kTag.size());
    // The name must end here, or "<header>" would pass for a head. In "<html><head><title>" the
    // tag starts at 6, its ">" is at 11, and the answer is 12.
    if (after != html.end() &&
        (*after == '>' || std::isspace(static_cast<unsigned char>(*after)))) {
      const auto close = std::find(after, html.end(), '>');
      if (close == html.end()) return std::nullopt;
      return static_cast<std::size_t>(close - html.begin()) + 1;
    }
    at = after;
  }
}

}  // namespace

std::string_view configured_content_security_policy() { return kPolicy; }

std::string with_script_hash_sources(std::string_view policy, const HashSources& hash_sources) {
  std::string out(policy);
  std::size_t directive = out.find(kScriptDirective);
  // Skips a match inside a longer word; a directive's name stands at the start of the text or
  // after a space.
  while (directive != std::string::npos && directive != 0 && out[directive - 1] != ' ') {
    directive = out.find(kScriptDirective, directive + 1);
  }
  // Inserting before the semicolon keeps the sources in this directive: "script-src 'self';
  // img-src" with A and B becomes "script-src 'self' A B; img-src".
  std::size_t end = out.find(';', directive);
  if (end == std::string::npos) end = out.size();
  std::string added;
  for (const std::string& source : hash_sources) added += " " + source;
  out.insert(end, added);
  return out;
}

std::string with_policy_meta(std::string_view html, std::string_view policy) {
  const std::string meta =
      "<meta http-equiv=\"Content-Security-Policy\" content=\"" + std::string(policy) + "\">";
  const std::size_t at = head_content_start(html).value_or(0);
  std::string out;
  out.reserve(html.size() + meta.size());
  out.append(html.substr(0, at)).append(meta).append(html.substr(at));
  return out;
}

}  // namespace vellumo::shell
