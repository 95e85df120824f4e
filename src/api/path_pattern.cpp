/*
 * Turns a route pattern into a list of literal and parameter segments, then compares that list
 * place by place with a request's segments or with another pattern. parse does the checking before
 * it calls the private constructor, so match and overlaps can rely on parameter names being
 * non-empty and distinct.
 */
#include "api/path_pattern.h"

#include <algorithm>
#include <cstddef>

namespace vellumo::api {

namespace {

// "/a/{b}" -> {"a", "{b}"}; "/" -> {}.
std::vector<std::string_view> split_segments(std::string_view path) {
  std::vector<std::string_view> segments;
  if (path == "/") {
    return segments;
  }
  // Starts after the leading slash, which parse has already required. Empty segments are kept:
  // "/a/" gives {"a", ""}, so it does not fit the path {"a"}.
  std::size_t start = 1;
  for (;;) {
    const std::size_t slash = path.find('/', start);
    segments.push_back(path.substr(start, slash - start));
    if (slash == std::string_view::npos) {
      return segments;
    }
    start = slash + 1;
  }
}

bool is_whole_parameter(std::string_view segment) {
  // The size test comes first because front() and back() must not be called on an empty segment,
  // as in "/a//b".
  return segment.size() >= 2 && segment.front() == '{' && segment.back() == '}';
}

}  // namespace

Result<PathPattern> PathPattern::parse(std::string_view text) {
  if (!text.starts_with('/')) {
    return fail("Route pattern must start with '/': " + std::string(text));
  }
  std::vector<Segment> segments;
  for (std::string_view part : split_segments(text)) {
    if (!is_whole_parameter(part)) {
      if (part.find_first_of("{}") != std::string_view::npos) {
        return fail("Route pattern has a stray brace: " + std::string(text));
      }
      segments.push_back({std::string(part), false});
      continue;
    }
    const std::string name(part.substr(1, part.size() - 2));
    const bool repeated = std::ranges::any_of(
        segments, [&](const Segment& s) { return s.is_parameter && s.text == name; });
    // The brace search catches "{a}{b}", which looks like one whole parameter but yields the name
    // "a}{b". Only parameters count as repeats, so "/a/{a}" is accepted.
    if (name.empty() || name.find_first_of("{}") != std::string::npos || repeated) {
      return fail("Route pattern has an invalid parameter name: " + std::string(text));
    }
    segments.push_back({name, true});
  }
  return PathPattern(std::string(text), std::move(segments));
}

std::optional<Params> PathPattern::match(std::span<const std::string> segments) const {
  if (segments.size() != segments_.size()) {
    return std::nullopt;
  }
  std::vector<Params::Entry> bound;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    if (segments_[i].is_parameter) {
      bound.emplace_back(segments_[i].text, segments[i]);
    } else if (segments_[i].text != segments[i]) {
      return std::nullopt;
    }
  }
  return Params(std::move(bound));
}

bool PathPattern::overlaps(const PathPattern& other) const {
  if (segments_.size() != other.segments_.size()) {
    return false;
  }
  for (std::size_t i = 0; i < segments_.size(); ++i) {
    const Segment& mine = segments_[i];
    const Segment& theirs = other.segments_[i];
    // A parameter on either side can take the other's text, so only two different literals rule
    // out a common path: "/a/{x}" and "/{y}/b" both fit "/a/b".
    if (!mine.is_parameter && !theirs.is_parameter && mine.text != theirs.text) {
      return false;
    }
  }
  return true;
}

}  // namespace vellumo::api
