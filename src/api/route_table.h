#pragma once
// The API server's one route table. Subsystems build their routes as a Router and the server's
// builder merges them; each row keeps the method, the path pattern, the handler, the router it
// came from and the request-body limit that applies to it.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"
#include "api/http_types.h"
#include "api/path_pattern.h"

namespace vellumo::api {

// The request-body limit of every route whose router sets none: 256 MiB.
inline constexpr std::uint64_t kServerBodyLimit = 268'435'456;

// A group of routes built by one subsystem and merged into the table whole.
class Router {
 public:
  struct Entry {
    http::verb method;
    std::string pattern;
    Handler handler;
  };

  // `name` tells where the routes came from ("main", "continuity", "decision").
  // `body_limit`, when set, replaces kServerBodyLimit for this router's routes.
  explicit Router(std::string name, std::optional<std::uint64_t> body_limit = std::nullopt)
      : name_(std::move(name)), body_limit_(body_limit) {}

  // Adds a route. `pattern` is checked when the router is merged (see PathPattern).
  Router& add(http::verb method, std::string pattern, Handler handler) {
    entries_.push_back({method, std::move(pattern), std::move(handler)});
    return *this;
  }

  const std::string& name() const { return name_; }
  std::optional<std::uint64_t> body_limit() const { return body_limit_; }
  std::vector<Entry>& entries() { return entries_; }

 private:
  std::string name_;
  std::optional<std::uint64_t> body_limit_;
  std::vector<Entry> entries_;
};

// One row of the table.
struct Route {
  http::verb method;
  PathPattern pattern;
  Handler handler;
  std::string router;         // name of the router it came from
  std::uint64_t body_limit;   // bytes a request body may have on this route
};

// A request that a route takes, with the path parameters it bound.
struct RouteMatch {
  const Route* route;   // points into the table, valid while the table lives unchanged
  Params path_params;
};

// Why no route takes a request: no pattern fits the path (`allowed` empty: not found), or some
// fit but none for the request's method (`allowed` lists theirs: method not allowed).
struct RouteMiss {
  std::vector<http::verb> allowed;
  bool method_not_allowed() const { return !allowed.empty(); }
};

// Not thread-safe to merge into; matching is read-only and may run on any thread once the table
// is no longer changed.
class RouteTable {
 public:
  // Adds every route of `router`, or none of them. Errors: a malformed pattern, or a route
  // whose method equals another's and whose pattern overlaps it. So no two rows ever take the
  // same request, and the order of registration never matters.
  Result<void> merge(Router router);

  // The route for `method` and a path given as its percent-decoded segments.
  std::expected<RouteMatch, RouteMiss> match(http::verb method,
                                             std::span<const std::string> segments) const;

  const std::vector<Route>& routes() const { return routes_; }

 private:
  // The first row that would take the same requests as `candidate`, or none.
  const Route* find_conflict(const Route& candidate, std::span<const Route> pending) const;

  std::vector<Route> routes_;
};

}  // namespace vellumo::api
