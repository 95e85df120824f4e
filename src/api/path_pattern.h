#pragma once
// A route's path pattern: an absolute path whose segments are literal text or a whole "{name}"
// parameter that binds exactly one segment, e.g. "/v1/vellumo/queue/{request_id}".
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "api/http_types.h"

namespace vellumo::api {

class PathPattern {
 public:
  // Parses `text`. Errors: it does not start with "/", a segment holds a brace without being a
  // whole "{name}", a parameter name is empty or used twice.
  static Result<PathPattern> parse(std::string_view text);

  // Binds a path given as its percent-decoded segments ("/a/b" is {"a", "b"}, "/" is {}).
  // The parameters by name, in pattern order; none when the path does not fit.
  std::optional<Params> match(std::span<const std::string> segments) const;

  // True when some path fits both patterns.
  bool overlaps(const PathPattern& other) const;

  // The pattern as written.
  const std::string& text() const { return text_; }

 private:
  struct Segment {
    std::string text;   // the literal, or the parameter's name
    bool is_parameter = false;
  };

  PathPattern(std::string text, std::vector<Segment> segments)
      : text_(std::move(text)), segments_(std::move(segments)) {}

  std::string text_;
  std::vector<Segment> segments_;
};

}  // namespace vellumo::api
