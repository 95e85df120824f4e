/*
 * Builds URLs as text: the base is parsed only to take it apart, its already encoded path grows by
 * one encoded segment at a time, and the pieces are joined again. Paths and queries have separate
 * encoders because their rules differ: a space is "%20" in a path and "+" in a query.
 */
#include "catalog/huggingface/hf_url.h"

#include <boost/url/parse.hpp>

#include <fmt/format.h>

namespace vellumo::catalog {

namespace {

// The WHATWG path-segment percent-encode set: C0 controls, DEL and everything above it, and
// these characters.
bool in_path_segment_set(unsigned char byte) {
  static constexpr std::string_view kEncoded = " \"#<>?`{}/%";
  return byte < 0x20 || byte >= 0x7F || kEncoded.find(static_cast<char>(byte)) != kEncoded.npos;
}

// What application/x-www-form-urlencoded leaves as it is.
bool is_form_plain(unsigned char byte) {
  return (byte >= '0' && byte <= '9') || (byte >= 'a' && byte <= 'z') ||
         (byte >= 'A' && byte <= 'Z') || byte == '*' || byte == '-' || byte == '.' || byte == '_';
}

void append_percent(std::string& out, unsigned char byte) {
  fmt::format_to(std::back_inserter(out), "%{:02X}", byte);
}

void append_path_segment(std::string& out, std::string_view segment) {
  for (const char c : segment) {
    // Where char is signed, a UTF-8 byte such as 0xC3 is negative; the cast makes it 195, which is
    // written as "%C3".
    const auto byte = static_cast<unsigned char>(c);
    if (in_path_segment_set(byte)) {
      append_percent(out, byte);
    } else {
      out += c;
    }
  }
}

void append_form_component(std::string& out, std::string_view text) {
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // A real "+" in the text is not a plain character and becomes "%2B", so it stays distinct from
    // a space.
    if (byte == ' ') {
      out += '+';
    } else if (is_form_plain(byte)) {
      out += c;
    } else {
      append_percent(out, byte);
    }
  }
}

}  // namespace

Result<std::string> hf_url(std::string_view base, std::span<const std::string_view> segments) {
  const auto parsed = boost::urls::parse_absolute_uri(base);
  if (!parsed) {
    return fail(parsed.error().message());
  }
  std::string path(parsed->encoded_path());
  if (!parsed->has_authority() && !path.starts_with('/')) {
    return fail("Invalid Hugging Face URL");
  }
  // A base path that ends in "/" ("https://host/") already has the separator of the first.
  bool first = true;
  for (const std::string_view segment : segments) {
    if (!first || !path.ends_with('/')) {
      path += '/';
    }
    append_path_segment(path, segment);
    first = false;
  }
  std::string url = std::string(parsed->scheme()) + ":";
  if (parsed->has_authority()) {
    url += "//" + std::string(parsed->encoded_authority());
  }
  url += path;
  if (parsed->has_query()) {
    url += "?" + std::string(parsed->encoded_query());
  }
  return url;
}

Result<std::string> hf_url(std::string_view base,
                           std::initializer_list<std::string_view> segments) {
  return hf_url(base, std::span<const std::string_view>(segments.begin(), segments.size()));
}

std::string with_form_query(std::string url, std::initializer_list<QueryPair> pairs) {
  // The first pair follows "?" and later ones "&": ("q", "a b") and ("n", "5") add "?q=a+b&n=5".
  // Without pairs the URL comes back unchanged, with no lone "?".
  char separator = '?';
  for (const auto& [name, value] : pairs) {
    url += separator;
    append_form_component(url, name);
    url += '=';
    append_form_component(url, value);
    separator = '&';
  }
  return url;
}

}  // namespace vellumo::catalog
