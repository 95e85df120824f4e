/*
 * Merging collects a router's routes in a pending list and moves them into the table only once the
 * last has passed, so an early return leaves the table as it was. Overlapping routes of one method
 * are refused there, which lets matching stop at the first row that fits path and method. A miss
 * carries the methods of the rows whose pattern fitted.
 */
#include "api/route_table.h"

#include <fmt/format.h>

namespace vellumo::api {

namespace {

bool conflicts(const Route& a, const Route& b) {
  return a.method == b.method && a.pattern.overlaps(b.pattern);
}

}  // namespace

const Route* RouteTable::find_conflict(const Route& candidate,
                                       std::span<const Route> pending) const {
  // Pending rows count too, so two routes of one router cannot overlap each other.
  for (std::span<const Route> rows : {std::span<const Route>(routes_), pending}) {
    for (const Route& row : rows) {
      if (conflicts(row, candidate)) {
        return &row;
      }
    }
  }
  return nullptr;
}

Result<void> RouteTable::merge(Router router) {
  const std::uint64_t limit = router.body_limit().value_or(kServerBodyLimit);
  std::vector<Route> pending;
  for (Router::Entry& entry : router.entries()) {
    Result<PathPattern> pattern = PathPattern::parse(entry.pattern);
    if (!pattern) {
      return fail(pattern.error());
    }
    Route row{entry.method, std::move(*pattern), std::move(entry.handler), router.name(), limit};
    // `other` may point into `pending`, so it is used up before push_back, which can move the
    // rows.
    if (const Route* other = find_conflict(row, pending)) {
      return fail(fmt::format("Route {} {} of router {} overlaps {} of router {}",
                              std::string(http::to_string(row.method)), row.pattern.text(),
                              row.router, other->pattern.text(), other->router));
    }
    pending.push_back(std::move(row));
  }
  for (Route& row : pending) {
    routes_.push_back(std::move(row));
  }
  return {};
}

std::expected<RouteMatch, RouteMiss> RouteTable::match(
    http::verb method, std::span<const std::string> segments) const {
  RouteMiss miss;
  for (const Route& row : routes_) {
    std::optional<Params> params = row.pattern.match(segments);
    if (!params) {
      continue;
    }
    if (row.method == method) {
      return RouteMatch{&row, std::move(*params)};
    }
    // The scan goes on, as a later row may have the right method: DELETE /v1/vellumo/logs notes
    // GET here, then matches the next row and drops `miss`.
    miss.allowed.push_back(row.method);
  }
  return std::unexpected(std::move(miss));
}

}  // namespace vellumo::api
